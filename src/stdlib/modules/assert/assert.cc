/*
 * Runs each check in the same order: count the arguments, test the value, and only when the test
 * fails build the text of the failure. A failure goes through detailFor or
 * detailIgnoringNonString, which choose between the caller's message and the check's own, and then
 * through failed. Misuse is answered with Fail, except in the bounded length checks and
 * AssertIsAnInt, which use PlainError. The checks share no state, and Module binds them to the
 * names scripts call.
 */
#include "stdlib/modules/assert/assert.h"

#include <cstdint>
#include <optional>
#include <string>

#include "stdlib/library.h"
#include "stdlib/modules/arrays/arrays.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::assert {
namespace {

using value::Value;

// A passing check answers (None, None); a failing one stops the run.
Value pass() { return Ok(value::NullValue); }

// The prefix comes on top of the detail, and most default details start with their own "assertion
// failed". A false condition without a message therefore reads "ASSERTION FAILED: assertion
// failed".
Value failed(std::string_view detail) {
  return RuntimeError("ASSERTION FAILED: " + std::string(detail));
}

// The detail of a failed check: the custom message when one was passed (a non-string one is
// itself reported), otherwise the check's own detail.
std::string detailFor(Args args, size_t messageAt, std::string own) {
  // `messageAt` is the zero-based place of the optional message, which equals the number of
  // required arguments. Assert(false) has size 1 and messageAt 1, so `own` is used; with a message
  // the size is 2 and args[1] is read.
  if (args.size() <= messageAt) return own;
  if (const auto* s = args[messageAt].as<value::String>()) return std::string(s->view());
  // This text replaces `own`, so the compared values are not shown. The check has already failed
  // by now; a wrongly typed message on a passing check goes unnoticed.
  return "assertion failed: custom message must be string";
}

// As detailFor, but a custom message that is not a string is ignored.
std::string detailIgnoringNonString(Args args, size_t messageAt, std::string own) {
  if (args.size() > messageAt)
    if (const auto* s = args[messageAt].as<value::String>()) return std::string(s->view());
  // Reached both when no message was passed and when it was not a string, so the expected and
  // actual types are still reported.
  return own;
}

// Strings measure their bytes, arrays their elements; nothing else has a length.
std::optional<int64_t> lengthOf(const Value& v) {
  // nullopt keeps "has no length" apart from a length of 0. The callers fail a value without a
  // length whatever the bound, but print its length as 0.
  if (const auto* s = v.as<value::String>()) return static_cast<int64_t>(s->size());
  if (const auto* a = v.as<value::Array>()) return value::SizeOf(*a);
  return std::nullopt;
}

Value Assert(Args args) {
  if (args.size() != 1 && args.size() != 2)
    return Fail(RequiresEither("assert.Assert", 1, 2, "condition, optional message"));
  // There is no truth conversion: Assert(1) is misuse and gets an error value, while Assert(false)
  // stops the run.
  if (!args[0].isBoolean()) return Fail(PositionMustBe(1, "assert.Assert", "boolean"));
  if (args[0].asBoolean()) return pass();
  return failed(detailFor(args, 1, "assertion failed"));
}

// Types are printed beside the values because two values can print alike and still differ by type.
// Integers 1 and 2 with "!=" give "assertion failed: 1 (INTEGER) != 2 (INTEGER)".
std::string pair(const Value& left, const Value& right, std::string_view relation) {
  return "assertion failed: " + left.Inspect() + " (" + std::string(left.Type()) + ") " +
         std::string(relation) + " " + right.Inspect() + " (" + std::string(right.Type()) + ")";
}

Value AssertEq(Args args) {
  if (args.size() != 2 && args.size() != 3)
    return Fail(RequiresEither("assert.AssertEq", 2, 3, "left, right, optional message"));
  // Equality goes by type name and printed form, not by identity: two separate arrays that print
  // the same are equal, while integer 3 and float 3.0 are not, although both print as 3.
  if (arrays::TypeInspectEqual(args[0], args[1])) return pass();
  return failed(detailFor(args, 2, pair(args[0], args[1], "!=")));
}

Value AssertNe(Args args) {
  if (args.size() != 2 && args.size() != 3)
    return Fail(RequiresEither("assert.AssertNe", 2, 3, "left, right, optional message"));
  if (!arrays::TypeInspectEqual(args[0], args[1])) return pass();
  // The suffix is joined to the default detail before detailFor chooses, so a custom message
  // replaces the whole sentence, suffix included.
  return failed(
      detailFor(args, 2, pair(args[0], args[1], "==") + ", but they should not be equal"));
}

Value AssertIsNotNone(Args args) {
  if (args.size() != 1 && args.size() != 2)
    return Fail(RequiresEither("assert.AssertIsNotNone", 1, 2, "value, optional message"));
  // Only None fails; false, 0 and an empty string pass.
  if (!args[0].isNull()) return pass();
  return failed(detailFor(args, 1, "value must not be None"));
}

Value AssertLengthIsNotZero(Args args) {
  if (args.size() != 1 && args.size() != 2)
    return Fail(RequiresEither("assert.AssertLengthIsNotZero", 1, 2, "value, optional message"));
  std::optional<int64_t> n = lengthOf(args[0]);
  // A value with no length fails here just as an empty one does, and both messages say "got 0".
  if (n && *n != 0) return pass();
  return failed(
      detailFor(args, 1, "length must be non-zero (got " + std::to_string(n.value_or(0)) + ")"));
}

// The bounded length checks answer misuse bare, not in a tuple.
template <bool kGreater>
Value AssertLengthBounded(Args args) {
  // kGreater is fixed at compile time, so one body serves both functions and chooses the name, the
  // word for the bound, the comparison and the sign in the message. A change here affects both.
  constexpr std::string_view fn =
      kGreater ? "assert.AssertLengthIsGreaterThan" : "assert.AssertLengthIsLessThan";
  constexpr std::string_view bound = kGreater ? "min" : "max";
  if (args.size() != 2 && args.size() != 3)
    return PlainError(
        RequiresEither(fn, 2, 3, "value, " + std::string(bound) + ", optional message"));
  // The limit is checked before the value is measured, so a wrong limit counts as misuse even when
  // the first argument has no length.
  if (!args[1].isInteger())
    return PlainError("second argument (" + std::string(bound) + ") must be INTEGER");
  int64_t limit = args[1].asInteger();
  std::optional<int64_t> n = lengthOf(args[0]);
  // Both comparisons are strict: length 3 with limit 3 fails either check. Without a length `n` is
  // empty and the test fails too, so AssertLengthIsLessThan(5, 10) stops the run with "length must
  // be < 10 (got 0)".
  if (n && (kGreater ? *n > limit : *n < limit)) return pass();
  std::string own = std::string("length must be ") + (kGreater ? "> " : "< ") +
                    std::to_string(limit) + " (got " + std::to_string(n.value_or(0)) + ")";
  return failed(detailFor(args, 2, std::move(own)));
}

// The type checks; `bare` picks the plain misuse answer of AssertIsAnInt.
template <value::Value::Tag kTag>
Value typeCheck(Args args, std::string_view fn, std::string_view typeName, bool bare) {
  if (args.size() != 1 && args.size() != 2) {
    std::string msg = RequiresEither(fn, 1, 2, "value, optional message");
    return bare ? PlainError(std::move(msg)) : Fail(std::move(msg));
  }
  // Compares the tag exactly, with no conversion: a float with a whole value is not an integer
  // here.
  if (args[0].tag() == kTag) return pass();
  return failed(detailIgnoringNonString(
      args, 1, "expected " + std::string(typeName) + ", got " + std::string(args[0].Type())));
}

Value AssertIsAnInt(Args args) {
  return typeCheck<Value::Tag::kInteger>(args, "assert.AssertIsAnInt", "INTEGER", true);
}

Value AssertIsAString(Args args) {
  if (args.size() != 1 && args.size() != 2)
    return Fail(RequiresEither("assert.AssertIsAString", 1, 2, "value, optional message"));
  // isString decides here instead of typeCheck's comparison with one tag; the message rule is the
  // same.
  if (args[0].isString()) return pass();
  return failed(
      detailIgnoringNonString(args, 1, "expected STRING, got " + std::string(args[0].Type())));
}

Value AssertIsBool(Args args) {
  return typeCheck<Value::Tag::kBoolean>(args, "assert.AssertIsBool", "BOOLEAN", false);
}

}  // namespace

// The names in this table are the ones scripts use, while the misuse texts carry their own
// "assert." names. Renaming a check means changing both places.
value::Ref<value::Module> Module() {
  return MakeModule(
      "assert",
      {
          {"Assert", HelpOnRead([] {
             return Help("Assert", "stops the run unless the condition is true.")
                 .Section("Syntax",
                          {"assert.Assert(condition boolean) (None, error)",
                           "assert.Assert(condition boolean, message string) (None, error)"});
           }),
           Assert},
          {"AssertEq",
           "AssertEq checks that two values have the same type and the same printed form.",
           AssertEq},
          {"AssertNe", "AssertNe checks that two values differ in type or in printed form.",
           AssertNe},
          {"AssertIsNotNone", "AssertIsNotNone checks that a value is not None.", AssertIsNotNone},
          {"AssertLengthIsNotZero",
           "AssertLengthIsNotZero checks that a string or an array is not empty. A string's "
           "length counts bytes.",
           AssertLengthIsNotZero},
          {"AssertLengthIsGreaterThan",
           "AssertLengthIsGreaterThan checks that the length of a string or an array is greater "
           "than min.",
           AssertLengthBounded<true>},
          {"AssertLengthIsLessThan",
           "AssertLengthIsLessThan checks that the length of a string or an array is less than "
           "max.",
           AssertLengthBounded<false>},
          {"AssertIsAnInt", "AssertIsAnInt checks that a value is an integer.", AssertIsAnInt},
          {"AssertIsAString", "AssertIsAString checks that a value is a string.", AssertIsAString},
          {"AssertIsBool", "AssertIsBool checks that a value is a boolean.", AssertIsBool},
      });
}

}  // namespace morvith::stdlib::modules::assert
