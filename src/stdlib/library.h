// Conventions every library function follows: the three result forms, the fixed sentence
// families for argument-count and argument-type misuse, help-text layouts, and module tables.
// A library function is a few lines over these helpers and a module is mostly a table.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "value/value.h"

namespace morvith::stdlib {

using value::Value;
using Args = std::span<const Value>;

// ---- Result forms ----------------------------------------------------------------------------

// Success tuple: the values, then None in the error slot. Ok(NullValue) gives (None, None).
inline Value Ok(Value v) { return value::Tuple::Pair(std::move(v)); }
Value Ok(std::initializer_list<Value> values);
// Failure tuple: `valueSlots` Nones, then a new ErrorValue with the message.
Value Fail(std::string message, size_t valueSlots = 1);
// Failure tuple with a caller-made error object (an Error for config and db, a String for http).
Value FailWith(Value error, size_t valueSlots = 1);
// Runtime error result: a bare Error that stops the run.
Value RuntimeError(std::string message);
// Misuse answer of a plain-result function: a bare ErrorValue.
Value PlainError(std::string message);

// ---- Argument-count messages -----------------------------------------------------------------

// "no arguments", "exactly one argument", ... "exactly four arguments"; larger counts in digits
// ("exactly 5 arguments").
std::string CountPhrase(size_t n);
// "<fn> requires exactly one argument" plus " (<params>)" when params is not empty.
std::string Requires(std::string_view fn, size_t n, std::string_view params = {});
// Digits instead of words: "<fn> requires exactly 1 argument" (params as above).
std::string RequiresExactly(std::string_view fn, size_t n, std::string_view params = {});
// Any other count wording: "<fn> requires <phrase>" (params as above), e.g.
// "builder.WriteString requires 1 argument (string)".
std::string RequiresText(std::string_view fn, std::string_view phrase,
                         std::string_view params = {});
// "<fn> requires 1 or 2 arguments" (params as above).
std::string RequiresEither(std::string_view fn, size_t a, size_t b, std::string_view params = {});
// "<fn> requires at least one argument" (params as above).
std::string RequiresAtLeastOne(std::string_view fn, std::string_view params = {});
// "<fn> takes no arguments"
std::string TakesNoArguments(std::string_view fn);
// "<fn>: expected 1 argument (<params>), got <got>"
std::string ColonCount(std::string_view fn, size_t n, std::string_view params, size_t got);
// "wrong number of arguments. got=<got>, want=<want>", or "want>=<want>" with atLeast.
std::string WrongNumber(size_t got, size_t want, bool atLeast = false);

// ---- Argument-type messages ------------------------------------------------------------------

// "argument to <fn> must be <type>"
std::string ArgumentMustBe(std::string_view fn, std::string_view type);
// "arguments to <fn> must be <types>"
std::string ArgumentsMustBe(std::string_view fn, std::string_view types);
// "first argument to <fn> must be <type>" (position counts from 1; "first" to "fourth", then
// digits as "5th").
std::string PositionMustBe(size_t position, std::string_view fn, std::string_view type);
// "argument to <fn> must be <TYPE>, got <got's type name>"
std::string ArgumentMustBeGot(std::string_view fn, std::string_view type, const Value& got);
// "first argument to <fn> must be <TYPE>, got <got's type name>"
std::string PositionMustBeGot(size_t position, std::string_view fn, std::string_view type,
                              const Value& got);
// "<fn> requires <phrase>", e.g. "unicode.RuneCount requires string argument".
std::string RequiresType(std::string_view fn, std::string_view phrase);
// "<fn>: <param> must be a <type>, got <got's type name>"
std::string ColonType(std::string_view fn, std::string_view param, std::string_view type,
                      const Value& got);
// "first" ... "fourth", then "5th", ...
std::string Ordinal(size_t position);

// ---- Methods of library objects --------------------------------------------------------------

// "<method>(<params>) expected <n> argument(s)"; n is the number of parameters, receiver
// included, e.g. "insert_at(receiver, index, value) expected 3 arguments".
std::string MethodCount(std::string_view method, std::string_view params);
size_t ParamCount(std::string_view params);
// "invalid receiver for <wrapper>.<method>"
std::string InvalidReceiver(std::string_view wrapper, std::string_view method);
// "<param> must be an integer"
std::string MustBeInteger(std::string_view param);
// "<method> requires an Array as argument"
std::string RequiresArray(std::string_view method);
// "<method> requires another <wrapper> as argument"
std::string RequiresAnother(std::string_view method, std::string_view wrapper);

// ---- Help texts ------------------------------------------------------------------------------

// Full layout:
//   <name> <summary>
//
//   Syntax:
//     <syntax line>
//
//   <Section>:
//     <line>
//   ...
class Help {
 public:
  Help(std::string_view name, std::string_view summary);
  Help& Syntax(std::string_view line);
  // Title without the colon: "Parameters", "Returns", "Example", "Examples", "Notes", ...
  Help& Section(std::string_view title, std::initializer_list<std::string_view> lines);
  Help& Section(std::string_view title, std::span<const std::string_view> lines);
  // A free closing sentence after an empty line.
  Help& Closing(std::string_view sentence);
  const std::string& str() const noexcept { return text_; }
  operator std::string() const { return text_; }
  operator value::DocText() const { return value::DocText(text_); }

 private:
  std::string text_;
};

// The last line of a "Returns:" list.
inline constexpr std::string_view kErrorReturnLine = "error - None on success, error on failure";

// A help text built each time it is read instead of when its module is built, for the tables
// of modules that start-up builds: `make` is a lambda without captures giving a Help or a
// string, e.g. HelpOnRead([] { return Help("Print", "prints ...").Syntax("..."); }).
template <class Make>
  requires std::is_empty_v<Make> && std::default_initializable<Make>
value::DocText HelpOnRead(Make) {
  return value::DocText::Built([]() -> std::string { return std::string(Make{}()); });
}

// Signature layout: "<summary>\n\nSignature: <signature>".
std::string SignatureHelp(std::string_view summary, std::string_view signature);

// ---- Module tables ---------------------------------------------------------------------------

struct FunctionDef {
  std::string_view name;
  value::DocText doc;
  value::NativeFn fn;
  // The float form of a function of one number giving (float, null) (see BuiltinFunction).
  value::BuiltinFunction::FloatFn floatForm = nullptr;
  // Its int form, for such a function that keeps an integer an integer.
  value::BuiltinFunction::IntFn intForm = nullptr;
};

// A new module record whose functions carry their table key as Name.
value::Ref<value::Module> MakeModule(std::string_view name,
                                     std::initializer_list<FunctionDef> defs);

}  // namespace morvith::stdlib
