/*
 * Runs operands through BinaryOp and UnaryOp and compares the outcome, success or failure alike,
 * with one expected string built by Show. Separate tests call IsFalsy, IsTruthy, ValuesEqual and
 * CompareIntFloat directly. The rows favour edges: the ends of the 64-bit range, signed zero, NaN,
 * zero divisors and empty containers.
 */
#include "value/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvith::value {
namespace {

using B = BinaryOperator;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The builder fixes the operand's type, which matters as much as its number: I(1) and F(1.0) are
// unequal under kEq, yet kLte holds between them.
Value I(int64_t i) { return Value::Integer(i); }
Value F(double d) { return Value::Float(d); }
Value S(std::string_view s) { return MakeString(s); }

// "TYPE:printed" for a result, "error:message" for a failure.
std::string Show(const OpResult& r) {
  if (!r) return "error:" + r.error();
  // The type prefix tells apart results that print the same: 7 floor-divided by 2 gives INTEGER:3,
  // by 2.0 gives FLOAT64:3.
  return std::string(r->Type()) + ":" + r->Inspect();
}

struct BinaryCase {
  B op;
  Value left;
  Value right;
  std::string expected;
};

// The two divisions part on operands of unlike sign: -7 by 2 is -3.5, so kDiv gives -3 and
// kFloorDiv gives -4. kMod pairs with kDiv, since -3 * 2 + -1 is -7. kMin by -1 would be 2^63, one
// above kMax, so the quotient wraps back to kMin; C++ leaves that division undefined, so it needs
// handling of its own.
TEST(OperatorsTest, BinaryTable) {
  // NaN equals nothing, itself included, and fails the ordering rows, yet it counts as true for
  // kAnd.
  const double nan = std::nan("");
  // Shift counts of 64 or more are accepted although C++ leaves them undefined: a left shift gives
  // 0, a right shift fills with the sign, so -1 stays -1 and 8 becomes 0. The large comparison
  // rows catch a conversion to double: 9007199254740993 is 2^53 + 1 and would round to 2^53,
  // turning a true kGt false. Strings order by unsigned byte, so 0xc3 sorts after 'z', 0x7a.
  std::vector<BinaryCase> cases = {
      // Integer arithmetic truncates toward zero and wraps.
      {B::kDiv, I(7), I(2), "INTEGER:3"},
      {B::kDiv, I(-7), I(2), "INTEGER:-3"},
      {B::kMod, I(-7), I(2), "INTEGER:-1"},
      {B::kMod, I(7), I(-2), "INTEGER:1"},
      {B::kAdd, I(kMax), I(1), "INTEGER:-9223372036854775808"},
      {B::kSub, I(kMin), I(1), "INTEGER:9223372036854775807"},
      {B::kMul, I(kMax), I(2), "INTEGER:-2"},
      {B::kDiv, I(kMin), I(-1), "INTEGER:-9223372036854775808"},
      {B::kMod, I(kMin), I(-1), "INTEGER:0"},
      {B::kDiv, I(1), I(0), "error:division by zero"},
      {B::kMod, I(1), I(0), "error:modulo by zero"},
      // Floats and mixes; no infinity ever comes from division.
      {B::kAdd, F(1.5), I(1), "FLOAT64:2.5"},
      {B::kDiv, F(1.0), F(0.0), "error:division by zero"},
      {B::kDiv, F(1.0), I(0), "error:division by zero"},
      {B::kDiv, I(1), F(-0.0), "error:division by zero"},
      {B::kMod, F(5.5), F(2.0), "error:unsupported operation: FLOAT64 % FLOAT64"},
      {B::kMod, I(5), F(2.0), "error:unsupported operation: INTEGER % FLOAT64"},
      {B::kAdd, S("ab"), S("cd"), "STRING:abcd"},
      {B::kAdd, S("ab"), I(1), "error:unsupported operation: STRING + INTEGER"},
      {B::kSub, Value(), I(1), "error:unsupported operation: NULL - INTEGER"},
      // Power.
      {B::kPow, I(2), I(10), "INTEGER:1024"},
      {B::kPow, I(0), I(0), "INTEGER:1"},
      {B::kPow, I(2), I(-1), "error:negative exponents not supported for integer base"},
      {B::kPow, F(2.0), I(-1), "FLOAT64:0.5"},
      {B::kPow, I(2), I(62), "INTEGER:4611686018427387904"},
      {B::kPow, I(2), I(63), "error:integer overflow in exponentiation"},
      {B::kPow, I(5), I(26), "INTEGER:1490116119384765625"},
      {B::kPow, I(5), I(27), "error:integer overflow in exponentiation"},
      {B::kPow, I(-2), I(63), "INTEGER:-9223372036854775808"},
      {B::kPow, I(-2), I(64), "INTEGER:0"},
      {B::kPow, I(1), I(kMax), "INTEGER:1"},
      {B::kPow, I(-1), I(kMax), "INTEGER:-1"},
      {B::kPow, S("x"), I(2), "error:exponentiation requires numeric operands"},
      // Floor division.
      {B::kFloorDiv, I(7), I(2), "INTEGER:3"},
      {B::kFloorDiv, I(-7), I(2), "INTEGER:-4"},
      {B::kFloorDiv, I(7), I(-2), "INTEGER:-4"},
      {B::kFloorDiv, I(-7), I(-2), "INTEGER:3"},
      {B::kFloorDiv, I(kMin), I(-1), "INTEGER:-9223372036854775808"},
      {B::kFloorDiv, F(7.5), I(2), "FLOAT64:3"},
      {B::kFloorDiv, I(7), F(2.0), "FLOAT64:3"},
      {B::kFloorDiv, I(7), I(0), "error:division by zero"},
      {B::kFloorDiv, S("x"), I(2),
       "error:floor division not supported for types STRING and INTEGER"},
      // Bitwise and shifts.
      {B::kBitAnd, I(6), I(3), "INTEGER:2"},
      {B::kBitXor, I(6), I(3), "INTEGER:5"},
      {B::kLeftShift, I(1), I(63), "INTEGER:-9223372036854775808"},
      {B::kLeftShift, I(1), I(64), "INTEGER:0"},
      {B::kLeftShift, I(-1), I(1), "INTEGER:-2"},
      {B::kRightShift, I(-8), I(1), "INTEGER:-4"},
      {B::kRightShift, I(-1), I(100), "INTEGER:-1"},
      {B::kRightShift, I(8), I(100), "INTEGER:0"},
      {B::kLeftShift, I(1), I(-1), "error:negative shift amount: -1"},
      {B::kBitAnd, F(1.0), I(1),
       "error:bitwise operations require integers, got FLOAT64 and INTEGER"},
      // Equality: same type and value, scalars only.
      {B::kEq, I(1), F(1.0), "BOOLEAN:false"},
      {B::kEq, Value(), Value(), "BOOLEAN:true"},
      {B::kEq, F(nan), F(nan), "BOOLEAN:false"},
      {B::kEq, F(0.0), F(-0.0), "BOOLEAN:true"},
      {B::kEq, S("1"), I(1), "BOOLEAN:false"},
      {B::kNeq, S("a"), S("a"), "BOOLEAN:false"},
      // Ordering: exact for integers, bytes for strings.
      {B::kLt, I(1), F(1.5), "BOOLEAN:true"},
      {B::kLte, I(1), F(1.0), "BOOLEAN:true"},
      {B::kGt, I(9007199254740993), I(9007199254740992), "BOOLEAN:true"},
      {B::kGt, I(9007199254740993), F(9007199254740992.0), "BOOLEAN:true"},
      {B::kLt, I(kMax), F(9223372036854775808.0), "BOOLEAN:true"},
      {B::kLt, F(nan), I(1), "BOOLEAN:false"},
      {B::kGte, F(nan), F(nan), "BOOLEAN:false"},
      {B::kLt, S("abc"), S("abd"), "BOOLEAN:true"},
      {B::kLt, S(""), S("a"), "BOOLEAN:true"},
      {B::kLt, S("Z"), S("a"), "BOOLEAN:true"},
      {B::kLt, S("\xc3\xa9"), S("z"), "BOOLEAN:false"},
      {B::kLt, Value::Boolean(true), Value::Boolean(false),
       "error:unsupported comparison: BOOLEAN < BOOLEAN"},
      // and / or use the truthiness that counts empty containers as false.
      {B::kAnd, MakeArray({}), Value::Boolean(true), "BOOLEAN:false"},
      {B::kOr, Value(new Map()), I(0), "BOOLEAN:false"},
      {B::kAnd, F(nan), Value::Boolean(true), "BOOLEAN:true"},
      {B::kOr, MakeArray({I(1)}), I(0), "BOOLEAN:true"},
  };
  for (const auto& c : cases) {
    // The rows share this line, so the operands and operator are streamed to show which one
    // failed.
    EXPECT_EQ(Show(BinaryOp(c.op, c.left, c.right)), c.expected)
        << c.left.Inspect() << " " << OperatorText(c.op) << " " << c.right.Inspect();
  }
}

// Negating kMin wraps to itself because 2^63 does not fit. Negating 0.0 must yield -0, which
// computing 0 - x would miss. kNot matches IsFalsy, so an empty array gives false.
TEST(OperatorsTest, UnaryTable) {
  struct Case {
    UnaryOperator op;
    Value operand;
    std::string expected;
  };
  std::vector<Case> cases = {
      {UnaryOperator::kNeg, I(kMin), "INTEGER:-9223372036854775808"},
      {UnaryOperator::kNeg, F(0.0), "FLOAT64:-0"},
      {UnaryOperator::kNeg, S("x"), "error:unsupported operation: -STRING"},
      {UnaryOperator::kBitNot, I(5), "INTEGER:-6"},
      {UnaryOperator::kBitNot, F(1), "error:bitwise NOT requires integer, got FLOAT64"},
      {UnaryOperator::kNot, MakeArray({}), "BOOLEAN:false"},
      {UnaryOperator::kNot, F(std::nan("")), "BOOLEAN:false"},
      {UnaryOperator::kNot, S(""), "BOOLEAN:true"},
      {UnaryOperator::kNot, F(-0.0), "BOOLEAN:true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(UnaryOp(c.op, c.operand)), c.expected) << c.operand.Inspect();
  }
}

// An empty array or map answers false to both tests, so neither test can be replaced by negating
// the other. An empty tuple is truthy, and so is an array holding 0, because the element's own
// truth does not count.
TEST(OperatorsTest, TruthTestsDifferOnlyOnEmptyContainers) {
  struct Case {
    Value v;
    bool falsy;
    bool truthy;
  };
  std::vector<Case> cases = {
      {Value::Boolean(false), true, false},
      {Value(), true, false},
      {I(0), true, false},
      {F(-0.0), true, false},
      {S(""), true, false},
      {F(std::nan("")), false, true},
      {MakeArray({}), false, false},
      {Value(new Map()), false, false},
      {MakeArray({I(0)}), false, true},
      {MakeTuple({}), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFalsy(c.v), c.falsy) << c.v.Inspect();
    EXPECT_EQ(IsTruthy(c.v), c.truthy) << c.v.Inspect();
  }
}

TEST(OperatorsTest, ContainersNeverCompareEqual) {
  Value a = MakeArray({I(1)});
  // Even the same array on both sides is unequal, so identity is no shortcut.
  EXPECT_FALSE(ValuesEqual(a, a));
  EXPECT_FALSE(ValuesEqual(a, MakeArray({I(1)})));
}

// The result is -1, 0 or 1 as the integer is below, equal to or above the float, and 2 when NaN
// leaves them unordered.
TEST(OperatorsTest, CompareIntFloatIsExact) {
  EXPECT_EQ(CompareIntFloat(3, 3.5), -1);
  // Cutting -3.5 to -3 would give a tie, so the dropped fraction has to decide.
  EXPECT_EQ(CompareIntFloat(-3, -3.5), 1);
  EXPECT_EQ(CompareIntFloat(kMin, -9223372036854775808.0), 0);
  EXPECT_EQ(CompareIntFloat(0, -INFINITY), 1);
  EXPECT_EQ(CompareIntFloat(0, std::nan("")), 2);
}

}  // namespace
}  // namespace morvith::value
