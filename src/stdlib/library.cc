// Result forms, message families and help layouts shared by the library modules.
#include "stdlib/library.h"

namespace morvith::stdlib {

using value::MakeError;
using value::MakeErrorValue;
using value::Tuple;

// The tuple is one slot longer than the list and the loop never writes that last slot, so the
// error slot keeps the None it was made with. An empty list gives a tuple of just that None.
Value Ok(std::initializer_list<Value> values) {
  auto t = Tuple::Make(values.size() + 1);
  size_t i = 0;
  // List elements are const, so each value is copied into its slot even when the caller moved it
  // into the list.
  for (const Value& v : values) (*t)[i++] = v;
  return Value(std::move(t));
}

// Writes the last slot only, so the value slots before it stay None: valueSlots 2 gives (None,
// None, error), and 0 gives a tuple with the error alone.
Value FailWith(Value error, size_t valueSlots) {
  auto t = Tuple::Make(valueSlots + 1);
  (*t)[valueSlots] = std::move(error);
  return Value(std::move(t));
}

Value Fail(std::string message, size_t valueSlots) {
  return FailWith(MakeErrorValue(std::move(message)), valueSlots);
}

// Uses MakeError where PlainError uses MakeErrorValue. The two are different kinds of result, and
// swapping them would change whether the run stops.
Value RuntimeError(std::string message) { return MakeError(std::move(message)); }

Value PlainError(std::string message) { return MakeErrorValue(std::move(message)); }

namespace {

// Empty params leave the sentence as it is, so no stray " ()" appears at its end.
std::string withParams(std::string s, std::string_view params) {
  if (!params.empty()) {
    s += " (";
    s += params;
    s += ')';
  }
  return s;
}

// The views are read only during the call, so callers may pass temporaries such as
// std::to_string(n), which live until the end of the calling expression. The result owns its text.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

}  // namespace

// Zero is worded without "exactly", so that Requires(fn, 0) reads "<fn> requires no arguments".
std::string CountPhrase(size_t n) {
  switch (n) {
    case 0:
      return "no arguments";
    case 1:
      return "exactly one argument";
    case 2:
      return "exactly two arguments";
    case 3:
      return "exactly three arguments";
    case 4:
      return "exactly four arguments";
    default:
      return "exactly " + std::to_string(n) + " arguments";
  }
}

// Requires("arrays.sort", 2, "array, order") gives "arrays.sort requires exactly two arguments
// (array, order)".
std::string Requires(std::string_view fn, size_t n, std::string_view params) {
  return withParams(cat({fn, " requires ", CountPhrase(n)}), params);
}

// Only a count of 1 takes the singular; 0 reads "exactly 0 arguments".
std::string RequiresExactly(std::string_view fn, size_t n, std::string_view params) {
  return withParams(
      cat({fn, " requires exactly ", std::to_string(n), n == 1 ? " argument" : " arguments"}),
      params);
}

std::string RequiresText(std::string_view fn, std::string_view phrase, std::string_view params) {
  return withParams(cat({fn, " requires ", phrase}), params);
}

std::string RequiresEither(std::string_view fn, size_t a, size_t b, std::string_view params) {
  return withParams(
      cat({fn, " requires ", std::to_string(a), " or ", std::to_string(b), " arguments"}), params);
}

std::string RequiresAtLeastOne(std::string_view fn, std::string_view params) {
  return withParams(cat({fn, " requires at least one argument"}), params);
}

std::string TakesNoArguments(std::string_view fn) { return cat({fn, " takes no arguments"}); }

// The brackets are part of the sentence here, not added by withParams, so empty params would still
// print "()".
std::string ColonCount(std::string_view fn, size_t n, std::string_view params, size_t got) {
  return cat({fn, ": expected ", std::to_string(n), n == 1 ? " argument" : " arguments", " (",
              params, "), got ", std::to_string(got)});
}

// WrongNumber(1, 2, true) gives "wrong number of arguments. got=1, want>=2".
std::string WrongNumber(size_t got, size_t want, bool atLeast) {
  return cat({"wrong number of arguments. got=", std::to_string(got),
              atLeast ? ", want>=" : ", want=", std::to_string(want)});
}

std::string Ordinal(size_t position) {
  static constexpr std::string_view kWords[] = {"first", "second", "third", "fourth"};
  // Positions count from 1 and the table from 0, hence the minus one. The lower bound keeps
  // position 0 from wrapping round and reading outside the table.
  if (position >= 1 && position <= 4) return std::string(kWords[position - 1]);
  return std::to_string(position) + "th";
}

std::string ArgumentMustBe(std::string_view fn, std::string_view type) {
  return cat({"argument to ", fn, " must be ", type});
}

std::string ArgumentsMustBe(std::string_view fn, std::string_view types) {
  return cat({"arguments to ", fn, " must be ", types});
}

std::string PositionMustBe(size_t position, std::string_view fn, std::string_view type) {
  return cat({Ordinal(position), " argument to ", fn, " must be ", type});
}

std::string ArgumentMustBeGot(std::string_view fn, std::string_view type, const Value& got) {
  return cat({"argument to ", fn, " must be ", type, ", got ", got.Type()});
}

// Position 3 of arrays.push given a string reads "third argument to arrays.push must be INTEGER,
// got STRING".
std::string PositionMustBeGot(size_t position, std::string_view fn, std::string_view type,
                              const Value& got) {
  return cat({Ordinal(position), " argument to ", fn, " must be ", type, ", got ", got.Type()});
}

std::string RequiresType(std::string_view fn, std::string_view phrase) {
  return cat({fn, " requires ", phrase});
}

std::string ColonType(std::string_view fn, std::string_view param, std::string_view type,
                      const Value& got) {
  return cat({fn, ": ", param, " must be a ", type, ", got ", got.Type()});
}

// Counts commas and adds one, so "receiver, index, value" gives 3. Empty text must be caught
// first, or it would count as one parameter. A comma inside a single parameter's description would
// be counted too.
size_t ParamCount(std::string_view params) {
  if (params.empty()) return 0;
  size_t n = 1;
  for (char c : params)
    if (c == ',') ++n;
  return n;
}

// The number is derived from the same text that is printed, so the count and the parameter list
// cannot disagree.
std::string MethodCount(std::string_view method, std::string_view params) {
  size_t n = ParamCount(params);
  return cat(
      {method, "(", params, ") expected ", std::to_string(n), n == 1 ? " argument" : " arguments"});
}

std::string InvalidReceiver(std::string_view wrapper, std::string_view method) {
  return cat({"invalid receiver for ", wrapper, ".", method});
}

std::string MustBeInteger(std::string_view param) { return cat({param, " must be an integer"}); }

std::string RequiresArray(std::string_view method) {
  return cat({method, " requires an Array as argument"});
}

std::string RequiresAnother(std::string_view method, std::string_view wrapper) {
  return cat({method, " requires another ", wrapper, " as argument"});
}

Help::Help(std::string_view name, std::string_view summary) : text_(cat({name, " ", summary})) {}

// Each block starts with its own empty line and ends without a newline, so blocks can be chained
// in any order and the text never ends in a blank line.
Help& Help::Syntax(std::string_view line) {
  text_ += "\n\nSyntax:\n  ";
  text_ += line;
  return *this;
}

// Forwards to the span overload. The span only borrows the list, which outlives this call, and the
// lines are copied into the text before it returns.
Help& Help::Section(std::string_view title, std::initializer_list<std::string_view> lines) {
  return Section(title, std::span<const std::string_view>(lines.begin(), lines.size()));
}

// Title "Returns" with one line "int" appends an empty line, "Returns:" and then "int" indented by
// two spaces. An empty list leaves just the title.
Help& Help::Section(std::string_view title, std::span<const std::string_view> lines) {
  text_ += "\n\n";
  text_ += title;
  text_ += ':';
  for (std::string_view line : lines) {
    text_ += "\n  ";
    text_ += line;
  }
  return *this;
}

Help& Help::Closing(std::string_view sentence) {
  text_ += "\n\n";
  text_ += sentence;
  return *this;
}

std::string SignatureHelp(std::string_view summary, std::string_view signature) {
  return cat({summary, "\n\nSignature: ", signature});
}

// Each call builds a separate module and adds the functions in table order.
value::Ref<value::Module> MakeModule(std::string_view name,
                                     std::initializer_list<FunctionDef> defs) {
  auto m = value::MakeRef<value::Module>(std::string(name));
  // Name, help and function pointers come from the table row. A row that leaves out floatForm and
  // intForm passes null for both.
  for (const FunctionDef& d : defs) m->Add(std::string(d.name), d.doc, d.fn, d.floatForm, d.intForm);
  return m;
}

}  // namespace morvith::stdlib
