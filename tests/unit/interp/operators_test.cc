// The interpreter's operator table: integer, float, mixed and string operands, and the errors.
#include <gtest/gtest.h>

#include "unit/interp/interp_support.h"

namespace morvith::interp::testing {
namespace {

// Every row runs in a fresh root scope, so rows can be added or reordered without affecting each
// other.
TEST(OperatorsTest, Table) {
  struct Case {
    std::string expr;
    std::string expected;  // printed result, or "error: <message>"
  };
  // `/` cuts towards zero while `</` rounds down: -7 / 2 is -3 but -7 </ 2 is -4. The smallest
  // integer is written as (-9223372036854775807 - 1) because its positive form does not fit 64
  // bits; dividing it by -1 wraps, where plain C++ division would be undefined. `and` and `or`
  // yield an operand, not a boolean, and `and` evaluates its right side even when the left is
  // false, hence the error from `0 and f()`. Integer 0 and "" are false, but 0.0 and [] are true.
  const std::vector<Case> cases = {
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"-7 % 2", "-1"},
      {"-7 </ 2", "-4"},
      {"7 </ -2", "-4"},
      {"6 </ -2", "-3"},
      {"-7.5 </ 2", "-4"},
      {"7.0 </ 2.0", "3"},
      {"(-9223372036854775807 - 1) / -1", "-9223372036854775808"},
      {"(-9223372036854775807 - 1) % -1", "0"},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      {"1 / 0", "error: division by zero"},
      {"1 % 0", "error: division by zero"},
      {"1 </ 0", "error: division by zero"},
      {"1.0 / 0.0", "error: division by zero"},
      {"1.0 / -0.0", "error: division by zero"},
      {"1 << 64", "error: shift amount must be between 0 and 63, got 64"},
      {"1 << -1", "error: shift amount must be between 0 and 63, got -1"},
      {"-8 >> 1", "-4"},
      {"2 ** 62", "4611686018427387904"},
      {"2 ** 63", "error: integer overflow in exponentiation"},
      {"(-2) ** 63", "-9223372036854775808"},
      {"(-2) ** 64", "error: integer overflow in exponentiation"},
      {"0 ** 0", "1"},
      {"1 ** 9223372036854775807", "1"},
      {"2 ** -1", "error: negative exponents not supported for integer base"},
      {"2.0 ** 2.0", "error: unknown operator: FLOAT64 ** FLOAT64"},
      {"2.0 % 2.0", "error: unknown operator: FLOAT64 % FLOAT64"},
      {"2 ** 2.0", "error: unknown operator: INTEGER ** FLOAT64"},
      {"\"a\" + \"b\"", "ab"},
      {"\"a\" < \"b\"", "error: unknown operator: STRING < STRING"},
      {"\"a\" * 2", "error: type mismatch: STRING * INTEGER"},
      {"1 == \"1\"", "false"},
      {"1 == 1.0", "true"},
      {"0 and f()", "error: identifier not found: f"},
      {"0 and 5", "0"},
      {"\"\" or 5", "5"},
      {"0.0 or 5", "0"},
      {"not 0", "true"},
      {"not \"\"", "true"},
      {"not None", "true"},
      {"not []", "false"},
      {"-None", "error: unknown operator: -NULL"},
      {"~1.5", "error: bitwise NOT requires integer operand, got FLOAT64"},
      {"true < false", "error: unknown operator: BOOLEAN < BOOLEAN"},
      {"true == true", "true"},
      {"[1] == [1]", "false"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"2.0", "2"},
      {"1000000000000000000000.0", "1e+21"},
      {"0.0 / 1.0 < 1", "true"},
  };
  for (const Case& c : cases) {
    Value v = Eval(c.expr);
    // The prefix keeps an error apart from a string result with the same text, and taking only the
    // message leaves out any stack trace.
    std::string got = IsError(v) ? "error: " + ErrorMessage(v) : Inspect(v);
    EXPECT_EQ(got, c.expected) << c.expr;
  }
}

TEST(OperatorsTest, ComparisonsWithNaN) {
  // Multiplying by ten 400 times passes the largest double, about 1.8e308, so x becomes infinite,
  // and infinity minus itself is NaN. Of the comparisons with NaN, only != holds.
  EXPECT_EQ(Show("x := 1.0\nfor i := 0; i < 400; i++ { x = x * 10.0 }\nnan := x - x\n"
                 "[x, nan < 1.0, nan == nan, nan != nan]"),
            "[+Inf, false, false, true]");
}

}  // namespace
}  // namespace morvith::interp::testing
