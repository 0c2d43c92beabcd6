/*
 * Implements the array functions that scripts call and builds the table that publishes them. Each
 * function checks its argument count, then the argument types, and answers misuse with a failure
 * tuple before it looks at any element. None of them changes the array it is given: those that
 * yield an array build a new one from a view or a copied element list. Delete, Replace and Pop get
 * their view and index from checkIndexed, while Contains and Index share one search. That search
 * and Equal use the same equality test, so they agree on which elements match.
 */
#include "stdlib/modules/arrays/arrays.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "stdlib/library.h"
#include "value/snapshot.h"

// Every function reads its array argument once, through value::ElementsView or a copy taken
// under the array's task lock (value/snapshot.h): a task changing the array meanwhile cannot
// disturb the walk.

namespace morvith::stdlib::modules::arrays {

// The type names must match before InspectEqual is asked, so the integer 1 and the string "1" are
// never equal, however they print. It stands outside the unnamed namespace, so other source files
// can link to it.
bool TypeInspectEqual(const value::Value& a, const value::Value& b) {
  return a.Type() == b.Type() && value::InspectEqual(a, b);
}

namespace {

using value::Array;
using value::Value;

// The index is signed so that a negative one is shown as the caller gave it: "index -1 out of
// bounds for array of length 3".
std::string outOfBounds(int64_t index, size_t length) {
  return "index " + std::to_string(index) + " out of bounds for array of length " +
         std::to_string(length);
}

// The array argument of a one-argument function ("argument to ...") or the first of several
// ("first argument to ..."); nullptr when the value is not an array.
const Array* arrayArg(const Value& v) { return v.as<Array>(); }

// Takes the vector by value, so callers that move theirs in avoid copying the elements.
Value NewArray(std::vector<Value> elements) { return value::MakeArray(std::move(elements)); }

Value Length(Args args) {
  // The count check has to come first here and in the functions below, because reading args[0]
  // from an empty span is undefined behaviour.
  if (args.size() != 1) return Fail(Requires("arrays.length", 1));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(ArgumentMustBeGot("arrays.length", "ARRAY", args[0]));
  return Ok(Value::Integer(value::SizeOf(*a)));
}

// The argument is checked for its type but not emptied: the caller's array keeps its elements, and
// the result is a separate array.
Value Clear(Args args) {
  if (args.size() != 1) return Fail(Requires("arrays.clear", 1));
  if (!arrayArg(args[0])) return Fail(ArgumentMustBeGot("arrays.clear", "ARRAY", args[0]));
  return Ok(NewArray({}));
}

// Position of the first element equal to the value, or -1.
int64_t find(const Array& a, const Value& v) {
  value::ElementsView e(a);
  // The first match wins when there are duplicates: searching [4, 7, 7] for 7 gives 1. An empty
  // array skips the loop and gives -1.
  for (size_t i = 0; i < e.size(); ++i)
    if (TypeInspectEqual(e[i], v)) return static_cast<int64_t>(i);
  return -1;
}

Value Contains(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.contains", 2));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, "arrays.contains", "ARRAY", args[0]));
  // A match at position 0 counts, so the test is >= 0; -1 is the one negative result find gives.
  return Ok(find(*a, args[1]) >= 0 ? value::TrueValue : value::FalseValue);
}

Value Push(Args args) {
  if (args.size() != 2 && args.size() != 3) return Fail(RequiresEither("arrays.push", 2, 3));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, "arrays.push", "ARRAY", args[0]));
  // The index type is tested before asInteger reads it further down.
  if (args.size() == 3 && !args[2].isInteger())
    return Fail(PositionMustBeGot(3, "arrays.push", "INTEGER", args[2]));
  value::ElementsView e(*a);
  // Without an index the value goes after the last element.
  size_t at = e.size();
  if (args.size() == 3) {
    int64_t i = args[2].asInteger();
    // An index equal to the length is allowed and means append: for [1, 2] index 2 works and 3
    // fails. The size is cast to signed because comparing a negative index with an unsigned size
    // would turn it into a huge number.
    if (i < 0 || i > static_cast<int64_t>(e.size())) return Fail(outOfBounds(i, e.size()));
    at = static_cast<size_t>(i);
  }
  // Builds head, new value, tail in one reserved block: [1, 2, 3] with value 9 at index 1 becomes
  // [1, 9, 2, 3]. When appending, the tail range is empty.
  std::vector<Value> out;
  out.reserve(e.size() + 1);
  out.insert(out.end(), e.begin(), e.begin() + static_cast<std::ptrdiff_t>(at));
  out.push_back(args[1]);
  out.insert(out.end(), e.begin() + static_cast<std::ptrdiff_t>(at), e.end());
  return Ok(NewArray(std::move(out)));
}

Value ToString(Args args) {
  if (args.size() != 1) return Fail(Requires("arrays.tostring", 1));
  if (!arrayArg(args[0])) return Fail(ArgumentMustBeGot("arrays.tostring", "ARRAY", args[0]));
  // Inspect runs on the argument itself; the array test above serves only to reject other types.
  return Ok(value::MakeString(args[0].Inspect()));
}

Value Index(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.index", 2));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, "arrays.index", "ARRAY", args[0]));
  // A value that is not found is a normal result, (-1, None), not a failure.
  return Ok(Value::Integer(find(*a, args[1])));
}

// Checks an (array, index) pair with 0 <= index < length. On success `elements` views the
// array's elements and `at` is the index.
Value checkIndexed(Args args, std::string_view fn, std::optional<value::ElementsView>& elements,
                   size_t& at) {
  // Callers must already have checked that there are at least two arguments, since both are read
  // here without a count test.
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, fn, "ARRAY", args[0]));
  if (!args[1].isInteger()) return Fail(PositionMustBeGot(2, fn, "INTEGER", args[1]));
  // The view is created only once the argument is known to be an array, which is why the caller
  // passes an empty optional.
  elements.emplace(*a);
  int64_t i = args[1].asInteger();
  // The bound is taken from the same view the caller goes on to index, so an accepted index stays
  // valid for it. Unlike in Push, an index equal to the length is refused, and an empty array
  // therefore refuses every index.
  if (i < 0 || i >= static_cast<int64_t>(elements->size()))
    return Fail(outOfBounds(i, elements->size()));
  at = static_cast<size_t>(i);
  // Null marks success. It cannot be confused with a failure, which is always a tuple, and callers
  // may use `elements` and `at` only after seeing it.
  return value::NullValue;
}

// Needs at < e.size(), which checkIndexed has established for its callers. With an empty view the
// size minus one would wrap round to a huge reservation. Example: [5, 6, 7] without position 1
// gives [5, 7].
std::vector<Value> without(const value::ElementsView& e, size_t at) {
  std::vector<Value> out;
  out.reserve(e.size() - 1);
  out.insert(out.end(), e.begin(), e.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), e.begin() + static_cast<std::ptrdiff_t>(at) + 1, e.end());
  return out;
}

Value Delete(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.delete", 2));
  std::optional<value::ElementsView> e;
  size_t at = 0;
  // A non-null answer is already a complete failure tuple, so it is returned unchanged. Past this
  // line the view is filled and the index is in range.
  if (Value bad = checkIndexed(args, "arrays.delete", e, at); !bad.isNull()) return bad;
  return Ok(NewArray(without(*e, at)));
}

Value Replace(Args args) {
  if (args.size() != 3) return Fail(Requires("arrays.replace", 3));
  std::optional<value::ElementsView> e;
  size_t at = 0;
  if (Value bad = checkIndexed(args, "arrays.replace", e, at); !bad.isNull()) return bad;
  // All elements are copied first, so the assignment below changes the new array's slot and not
  // the caller's.
  std::vector<Value> out(e->begin(), e->end());
  out[at] = args[2];
  return Ok(NewArray(std::move(out)));
}

Value Pop(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.pop", 2));
  std::optional<value::ElementsView> e;
  size_t at = 0;
  if (Value bad = checkIndexed(args, "arrays.pop", e, at); !bad.isNull()) return bad;
  // The element is taken from the view, which `without` leaves unchanged. Popping index 1 of [5,
  // 6, 7] gives ([5, 7], 6, None).
  Value removed = (*e)[at];
  return Ok({NewArray(without(*e, at)), std::move(removed)});
}

Value Copy(Args args) {
  if (args.size() != 1) return Fail(Requires("arrays.copy", 1));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(ArgumentMustBeGot("arrays.copy", "ARRAY", args[0]));
  // The snapshot is already a separate vector, so it can be moved straight into the new array.
  return Ok(NewArray(value::SnapshotElements(*a)));
}

Value Equal(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.equal", 2));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, "arrays.equal", "ARRAY", args[0]));
  const Array* b = arrayArg(args[1]);
  if (!b) return Fail(PositionMustBeGot(2, "arrays.equal", "ARRAY", args[1]));
  value::ElementsView x(*a);
  value::ElementsView y(*b);
  // Equal sizes must be settled first, because the loop uses one index for both views. Two empty
  // arrays skip the loop and are equal.
  if (x.size() != y.size()) return Ok(value::FalseValue);
  for (size_t i = 0; i < x.size(); ++i)
    if (!TypeInspectEqual(x[i], y[i])) return Ok(value::FalseValue);
  return Ok(value::TrueValue);
}

Value Memory(Args args) {
  if (args.size() != 1) return Fail(Requires("arrays.memory", 1));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(ArgumentMustBeGot("arrays.memory", "ARRAY", args[0]));
  // The estimate starts from a fixed 48, then adds 8 for each element plus an amount that depends
  // on its type. For [1, "abc", true] that is 48 + (8 + 8) + (8 + 3) + (8 + 1) = 84.
  int64_t total = 48;
  // The loop holds the temporary view directly, so the view lives until the walk ends.
  for (const Value& v : value::ElementsView(*a)) {
    total += 8;
    std::string_view type = v.Type();
    // A string adds its size and the dereference relies on the type name just matched. Types not
    // named here, such as floats and nested arrays, add a flat 32; nested elements are not walked.
    if (type == "STRING")
      total += static_cast<int64_t>(v.as<value::String>()->size());
    else if (type == "BOOLEAN")
      total += 1;
    else if (type == "INTEGER")
      total += 8;
    else
      total += 32;
  }
  return Ok(Value::Integer(total));
}

// Strings have to be handled before the last line, which would otherwise turn them into their
// Inspect form. There is no recursion: a nested array becomes a JSON string holding its printed
// form, not a JSON array.
base::JsonValue toJson(const Value& v) {
  if (v.isInteger()) return base::JsonValue::Int(v.asInteger());
  if (v.isFloat()) return base::JsonValue::Number(v.asFloat());
  if (v.isBoolean()) return base::JsonValue::Bool(v.asBoolean());
  if (v.isNull()) return base::JsonValue();
  if (const auto* s = v.as<value::String>()) return base::JsonValue::String(std::string(s->view()));
  return base::JsonValue::String(v.Inspect());
}

Value ToJson(Args args) {
  if (args.size() != 1) return Fail(Requires("arrays.tojson", 1));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(ArgumentMustBeGot("arrays.tojson", "ARRAY", args[0]));
  value::ElementsView e(*a);
  base::JsonArray items;
  items.reserve(e.size());
  for (const Value& v : e) items.push_back(toJson(v));
  // Writing can fail, and then the whole call fails with the writer's error text; no partial JSON
  // is returned.
  auto text = base::WriteJson(base::JsonValue::Array(std::move(items)));
  if (!text) return Fail("arrays.tojson failed: " + text.error());
  return Ok(value::MakeString(*text));
}

Value Sort(Args args) {
  if (args.size() != 2) return Fail(Requires("arrays.sort", 2, "array, order"));
  const Array* a = arrayArg(args[0]);
  if (!a) return Fail(PositionMustBeGot(1, "arrays.sort", "ARRAY", args[0]));
  const auto* order = args[1].as<value::String>();
  if (!order) return Fail(PositionMustBeGot(2, "arrays.sort", "STRING (order)", args[1]));
  // Works on its own copy, so the type checks and the sort see the same elements and the caller's
  // array keeps its order.
  std::vector<Value> e = value::SnapshotElements(*a);
  // A first element of another type gets this message, while one further on gets the mixed-array
  // message below: ["a", 1] is refused here, [1, "a"] at index 1. An empty array passes both
  // checks.
  if (!e.empty() && !e[0].isInteger())
    return Fail("arrays.sort currently supports integer arrays only, got array with " +
                std::string(e[0].Type()) + " elements");
  // Every element must be proven an integer here, because the comparisons below call asInteger
  // without testing.
  for (size_t i = 0; i < e.size(); ++i)
    if (!e[i].isInteger())
      return Fail("arrays.sort cannot sort mixed arrays: element at index " + std::to_string(i) +
                  " is " + std::string(e[i].Type()) + ", expected INTEGER");
  // The word is compared exactly, so "ASC" is refused. It is checked even for an empty array, but
  // only after the elements, so a bad element is reported before a bad order.
  std::string_view word = order->view();
  bool ascending = word == "asc" || word == "ascending";
  if (!ascending && word != "desc" && word != "descending")
    return Fail("unsupported sort type: " + std::string(word) + ". Use 'asc' or 'desc'");
  // Integers compare exactly as int64; a stable sort gives the same order as exchanging
  // neighbours, in n log n.
  std::vector<Value> out = std::move(e);
  // Once the check above has passed, not ascending can only mean descending. Both comparisons are
  // strict, as std::stable_sort requires; <= or >= would break its ordering rule for equal
  // integers.
  if (ascending)
    std::stable_sort(out.begin(), out.end(),
                     [](const Value& x, const Value& y) { return x.asInteger() < y.asInteger(); });
  else
    std::stable_sort(out.begin(), out.end(),
                     [](const Value& x, const Value& y) { return x.asInteger() > y.asInteger(); });
  return Ok(NewArray(std::move(out)));
}

// Returns std::string rather than Help&, because Syntax gives back a reference to the temporary
// Help. The conversion copies the text out before that temporary is destroyed.
std::string simple(std::string_view name, std::string_view summary, std::string_view syntax) {
  return Help(name, summary).Syntax(syntax);
}

}  // namespace

// A function becomes reachable through its row here, and the row's first field is the name it is
// added under. The messages above spell out "arrays.<name>" by hand, so renaming a row means
// changing them as well. The push row uses Section with the title "Syntax" because Help::Syntax
// takes a single line; the layout is the same.
value::Ref<value::Module> Module() {
  return MakeModule(
      "arrays",
      {
          {"length",
           Help("length", "returns the number of elements in an array.")
               .Syntax("arrays.length(arr array) (int, error)")
               .Section("Parameters", {"arr array - the array to measure"})
               .Section("Returns", {"int - the number of elements", kErrorReturnLine}),
           Length},
          {"clear",
           simple("clear", "returns a new empty array.", "arrays.clear(arr array) (array, error)"),
           Clear},
          {"contains",
           simple("contains", "reports whether the array holds an element equal to the value.",
                  "arrays.contains(arr array, value any) (boolean, error)"),
           Contains},
          {"push",
           Help("push",
                "returns a new array with the value appended, or inserted at the given index.")
               .Section("Syntax",
                        {"arrays.push(array array, value any) (array, error)",
                         "arrays.push(array array, value any, index int) (array, error)"}),
           Push},
          {"tostring",
           simple("tostring", "returns the printed form of an array as a string.",
                  "arrays.tostring(arr array) (string, error)"),
           ToString},
          {"index",
           simple("index", "returns the position of the first element equal to the value, or -1.",
                  "arrays.index(arr array, value any) (int, error)"),
           Index},
          {"delete",
           simple("delete", "returns a new array without the element at the index.",
                  "arrays.delete(arr array, index int) (array, error)"),
           Delete},
          {"replace",
           simple("replace", "returns a new array with the element at the index replaced.",
                  "arrays.replace(arr array, index int, value any) (array, error)"),
           Replace},
          {"pop",
           simple("pop", "returns a new array without the element at the index, and that element.",
                  "arrays.pop(arr array, index int) (array, any, error)"),
           Pop},
          {"copy",
           simple("copy", "returns a new array with the same elements.",
                  "arrays.copy(arr array) (array, error)"),
           Copy},
          {"equal",
           simple("equal", "reports whether two arrays hold equal elements in the same order.",
                  "arrays.equal(a array, b array) (boolean, error)"),
           Equal},
          {"memory",
           simple("memory", "returns an estimate of the memory an array takes, in bytes.",
                  "arrays.memory(arr array) (int, error)"),
           Memory},
          {"tojson",
           Help("tojson", "returns the array as JSON text.")
               .Syntax("arrays.tojson(arr array) (string, error)")
               .Closing("Supported element types: int, float, string, boolean, None; others use "
                        "Inspect()."),
           ToJson},
          {"sort",
           Help("sort", "returns a new array with the integers sorted.")
               .Syntax("arrays.sort(arr array, order string) (array, error)")
               .Section("Parameters",
                        {"order string - \"asc\" or \"ascending\", \"desc\" or \"descending\""}),
           Sort},
      });
}

}  // namespace morvith::stdlib::modules::arrays
