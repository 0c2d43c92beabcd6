// The language's operators on values: arithmetic, bitwise, comparison, equality and the two
// truth tests. Shared by the virtual machine and the compiler's constant folding, so a folded
// expression gives exactly what the machine would compute.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "value/value.h"

namespace morvith::value {

enum class BinaryOperator : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kPow,
  kFloorDiv,
  kBitAnd,
  kBitOr,
  kBitXor,
  kLeftShift,
  kRightShift,
  kEq,
  kNeq,
  kLt,
  kGt,
  kLte,
  kGte,
  kAnd,
  kOr,
};

enum class UnaryOperator : uint8_t { kNeg, kNot, kBitNot };

// The operator's source text as messages quote it ("+", "</", "<<", "==", "&&", ...).
std::string_view OperatorText(BinaryOperator op);
std::string_view OperatorText(UnaryOperator op);

// A result, or the failure's message ("division by zero", ...).
using OpResult = std::expected<Value, std::string>;

OpResult BinaryOp(BinaryOperator op, const Value& left, const Value& right);
OpResult UnaryOp(UnaryOperator op, const Value& operand);

// Conditions and `not`: false, null, 0, 0.0, -0.0 and "" are falsy; everything else is not.
bool IsFalsy(const Value& v) noexcept;
// `and` and `or`: as !IsFalsy, except that an empty array and an empty map are false too.
bool IsTruthy(const Value& v) noexcept;
// `==`: scalars of one type compare by value (floats under IEEE rules, strings by bytes);
// values of different types, and all other values, are never equal.
bool ValuesEqual(const Value& a, const Value& b) noexcept;

// Equal texts. Unequal strings mostly differ in length or in their first byte (a scanner's
// one-character tests, the keys of records), which are looked at before the rest.
inline bool SameText(const String& a, const String& b) noexcept {
  if (&a == &b) return true;
  size_t n = a.size();
  if (n != b.size()) return false;
  if (n == 0) return true;
  if (a.data()[0] != b.data()[0]) return false;
  return n == 1 || std::memcmp(a.data() + 1, b.data() + 1, n - 1) == 0;
}

// Two's-complement integer arithmetic that never overflows in C++ terms.
inline int64_t WrapAdd(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapNeg(int64_t a) noexcept {
  return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// BinaryOp on two integers for the operators whose integer result is an integer (+ - * / %
// </ & | ^ << >>), computed the same way; false for the failing cases (division or modulo by
// zero, a negative shift count) and for every other operator, which BinaryOp then handles.
// The machine's fast path and BinaryOp share it, so they cannot disagree.
inline bool IntegerArithmetic(BinaryOperator op, int64_t a, int64_t b, int64_t& out) noexcept {
  switch (op) {
    case BinaryOperator::kAdd:
      out = WrapAdd(a, b);
      return true;
    case BinaryOperator::kSub:
      out = WrapSub(a, b);
      return true;
    case BinaryOperator::kMul:
      out = WrapMul(a, b);
      return true;
    case BinaryOperator::kDiv:
      if (b == 0) return false;
      out = b == -1 ? WrapNeg(a) : a / b;
      return true;
    case BinaryOperator::kMod:
      if (b == 0) return false;
      out = b == -1 ? 0 : a % b;
      return true;
    case BinaryOperator::kFloorDiv:
      if (b == 0) return false;
      if (b == -1) {
        out = WrapNeg(a);
      } else {
        out = a / b;
        if (a % b != 0 && ((a < 0) != (b < 0))) --out;
      }
      return true;
    case BinaryOperator::kBitAnd:
      out = a & b;
      return true;
    case BinaryOperator::kBitOr:
      out = a | b;
      return true;
    case BinaryOperator::kBitXor:
      out = a ^ b;
      return true;
    case BinaryOperator::kLeftShift:
      if (b < 0) return false;
      out = b >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b);
      return true;
    case BinaryOperator::kRightShift:
      if (b < 0) return false;
      out = b >= 64 ? (a < 0 ? -1 : 0) : a >> b;
      return true;
    default:
      return false;
  }
}

// Orders an integer against a double exactly (no rounding of large integers): -1, 0 or 1, or 2
// when the double is NaN.
int CompareIntFloat(int64_t i, double d) noexcept;

// The implementation's own name of a value's representation, for the few messages that print it
// ("value::Array", "value::Integer", ...).
std::string HostTypeName(const Value& v);

}  // namespace morvith::value
