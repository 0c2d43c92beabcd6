/*
 * Checks the assert functions by reducing every answer to a short word and a message. A failed
 * assertion answers a bare Error, which reads as "stop"; a call with wrong arguments answers an
 * ErrorValue instead, inside a tuple or bare depending on the function. The first table covers
 * well-formed calls and the second covers misuse, both run through call and outcome. The last test
 * fixes the module record and its help texts.
 */
#include "stdlib/modules/assert/assert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace morvith::stdlib::modules::assert {
namespace {

using namespace test_support;

Value call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// "pass" for (None, None); "stop: <message>" for a bare Error; "misuse: <message>" for the tuple
// (None, ErrorValue); "bare: <message>" for a bare ErrorValue.
std::string outcome(const Value& v) {
  // The bare kinds are tried before the tuple. Error and ErrorValue are separate types and must
  // get separate words, since a failed assertion and a misused function would otherwise look alike
  // in the rows.
  if (const auto* e = v.as<value::Error>()) return "stop: " + e->Message();
  if (const auto* e = v.as<value::ErrorValue>()) return "bare: " + e->Message();
  if (const auto* t = v.as<value::Tuple>()) {
    // Both tuple answers start with a null, so the second element decides between a pass and a
    // misuse.
    if (t->size() == 2 && (*t)[0].isNull() && (*t)[1].isNull()) return "pass";
    if (t->size() == 2 && (*t)[0].isNull())
      if (const auto* e = (*t)[1].as<value::ErrorValue>()) return "misuse: " + e->Message();
  }
  // No row expects this prefix, so an answer of another shape fails and shows its content.
  return "unexpected: " + v.Inspect();
}

TEST(AssertTest, ChecksPassOrStopTheRun) {
  std::string twoBytes = "\xc3\xa9";  // one character, two bytes
  // A custom message is looked at only when the assertion fails: Assert(true, 5) passes, while
  // Assert(false, 5) stops with a complaint about the message. The type checks differ, as
  // AssertIsAnInt(2.5, 7) ignores the bad message and keeps its default text. Length counts bytes,
  // so the two-byte character is not below 2. A value that has no length reports 0 and fails even
  // where 0 would meet the limit, as with 5 against a minimum of -1. Equality includes the type: 1
  // and 1.0 fail AssertEq and pass AssertNe.
  std::vector<Row> rows = {
      {"Assert", {B(true)}, "pass"},
      {"Assert", {B(true), I(5)}, "pass"},
      {"Assert", {B(false)}, "stop: ASSERTION FAILED: assertion failed"},
      {"Assert", {B(false), S("x")}, "stop: ASSERTION FAILED: x"},
      {"Assert",
       {B(false), I(5)},
       "stop: ASSERTION FAILED: assertion failed: custom message must be string"},
      {"AssertEq", {I(1), I(1)}, "pass"},
      {"AssertEq", {A({I(1), S("a")}), A({I(1), S("a")})}, "pass"},
      {"AssertEq",
       {I(1), F(1.0)},
       "stop: ASSERTION FAILED: assertion failed: 1 (INTEGER) != 1 "
       "(FLOAT64)"},
      {"AssertEq",
       {S("x"), value::MakeErrorValue("x")},
       "stop: ASSERTION FAILED: assertion failed: x (STRING) != x (ERROR_VALUE)"},
      {"AssertEq", {I(1), I(2), S("custom")}, "stop: ASSERTION FAILED: custom"},
      {"AssertEq",
       {I(1), I(2), N},
       "stop: ASSERTION FAILED: assertion failed: custom message must be string"},
      {"AssertNe", {I(1), F(1.0)}, "pass"},
      {"AssertNe",
       {S("a"), S("a")},
       "stop: ASSERTION FAILED: assertion failed: a (STRING) == a (STRING), but they should not "
       "be equal"},
      {"AssertIsNotNone", {I(0)}, "pass"},
      {"AssertIsNotNone", {N}, "stop: ASSERTION FAILED: value must not be None"},
      {"AssertIsNotNone", {N, S("m")}, "stop: ASSERTION FAILED: m"},
      {"AssertLengthIsNotZero", {S(twoBytes)}, "pass"},
      {"AssertLengthIsNotZero", {A({N})}, "pass"},
      {"AssertLengthIsNotZero", {S("")}, "stop: ASSERTION FAILED: length must be non-zero (got 0)"},
      {"AssertLengthIsNotZero", {I(5)}, "stop: ASSERTION FAILED: length must be non-zero (got 0)"},
      {"AssertLengthIsGreaterThan", {A({I(1), I(2)}), I(1)}, "pass"},
      {"AssertLengthIsGreaterThan",
       {I(5), I(-1)},
       "stop: ASSERTION FAILED: length must be > -1 (got 0)"},
      {"AssertLengthIsGreaterThan",
       {S("ab"), I(2), I(9)},
       "stop: ASSERTION FAILED: assertion failed: custom message must be string"},
      {"AssertLengthIsLessThan", {S("a"), I(2)}, "pass"},
      {"AssertLengthIsLessThan",
       {S(twoBytes), I(2)},
       "stop: ASSERTION FAILED: length must be < 2 (got 2)"},
      {"AssertLengthIsLessThan", {N, I(5)}, "stop: ASSERTION FAILED: length must be < 5 (got 0)"},
      {"AssertIsAnInt", {I(3)}, "pass"},
      {"AssertIsAnInt", {F(2.5), I(7)}, "stop: ASSERTION FAILED: expected INTEGER, got FLOAT64"},
      {"AssertIsAnInt", {F(2.5), S("m")}, "stop: ASSERTION FAILED: m"},
      {"AssertIsAString", {S("")}, "pass"},
      {"AssertIsAString", {I(1)}, "stop: ASSERTION FAILED: expected STRING, got INTEGER"},
      {"AssertIsBool", {B(false)}, "pass"},
      {"AssertIsBool", {N, N}, "stop: ASSERTION FAILED: expected BOOLEAN, got NULL"},
  };
  ExpectRows(rows, call, outcome);
}

TEST(AssertTest, MisuseAnswersAnErrorValue) {
  // The two length limits and AssertIsAnInt answer a bare ErrorValue, the others a tuple of null
  // and ErrorValue. The rows fix this difference, so giving all functions one shape would mean
  // changing them. A condition that is not boolean counts as misuse and not as a failed assertion,
  // so Assert(1) does not read as "stop".
  std::vector<Row> rows = {
      {"Assert",
       {},
       "misuse: assert.Assert requires 1 or 2 arguments (condition, optional message)"},
      {"Assert", {I(1)}, "misuse: first argument to assert.Assert must be boolean"},
      {"AssertEq",
       {I(1)},
       "misuse: assert.AssertEq requires 2 or 3 arguments (left, right, optional message)"},
      {"AssertNe",
       {I(1), I(2), I(3), I(4)},
       "misuse: assert.AssertNe requires 2 or 3 arguments (left, right, optional message)"},
      {"AssertIsNotNone",
       {},
       "misuse: assert.AssertIsNotNone requires 1 or 2 arguments (value, optional message)"},
      {"AssertLengthIsNotZero",
       {S("a"), S("b"), S("c")},
       "misuse: assert.AssertLengthIsNotZero requires 1 or 2 arguments (value, optional message)"},
      {"AssertLengthIsGreaterThan",
       {S("a")},
       "bare: assert.AssertLengthIsGreaterThan requires 2 or 3 arguments (value, min, optional "
       "message)"},
      {"AssertLengthIsGreaterThan", {S("a"), F(1)}, "bare: second argument (min) must be INTEGER"},
      {"AssertLengthIsLessThan",
       {},
       "bare: assert.AssertLengthIsLessThan requires 2 or 3 "
       "arguments (value, max, optional message)"},
      {"AssertLengthIsLessThan", {A({}), S("2")}, "bare: second argument (max) must be INTEGER"},
      {"AssertIsAnInt",
       {},
       "bare: assert.AssertIsAnInt requires 1 or 2 arguments (value, optional message)"},
      {"AssertIsAString",
       {},
       "misuse: assert.AssertIsAString requires 1 or 2 arguments (value, optional message)"},
      {"AssertIsBool",
       {B(true), N, N},
       "misuse: assert.AssertIsBool requires 1 or 2 arguments (value, optional message)"},
  };
  ExpectRows(rows, call, outcome);
}

TEST(AssertTest, ModuleRecord) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "assert");
  // A new function has to raise this count.
  EXPECT_EQ(m.Functions().size(), 10u);
  EXPECT_EQ(m.Functions().Find("Assert")->Doc(),
            "Assert stops the run unless the condition is true.\n\nSyntax:\n"
            "  assert.Assert(condition boolean) (None, error)\n"
            "  assert.Assert(condition boolean, message string) (None, error)");
  for (const auto& [name, fn] : m.Functions().entries()) {
    EXPECT_EQ(fn->Name(), name);
    // Only Assert carries a Syntax block in its help. Adding one to another function fails here
    // until this condition is changed.
    if (name != "Assert") {
      EXPECT_EQ(fn->Doc().find("Syntax:"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace morvith::stdlib::modules::assert
