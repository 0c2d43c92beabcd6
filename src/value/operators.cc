// Operator semantics. Integer arithmetic wraps (computed in unsigned), division checks its
// divisor first, and orderings of integers are exact rather than through doubles.
#include "value/operators.h"

#include <fmt/core.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "value/concurrency.h"

namespace morvith::value {
namespace {

// Evaluates the language's binary and unary operators on Values and reports failures as message
// strings instead of throwing them. BinaryOp first offers two integers to IntegerArithmetic; what
// that declines, and operands of other types, go by operator group to Arithmetic, Bitwise,
// Ordering, ValuesEqual or the truth tests. Arithmetic passes powers and floor division on to
// Power and FloorDivide. The helpers keep no state between calls, so a result depends on the
// operands alone, including the current contents of a container whose truth is tested.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
// Upper limit for a product in IntegerPower when the base is above 1. Staying at or below 2^62
// keeps the signed result positive.
constexpr int64_t kPowBound = int64_t{1} << 62;

std::string Unsupported(const Value& l, std::string_view op, const Value& r) {
  return fmt::format("unsupported operation: {} {} {}", l.Type(), op, r.Type());
}

bool IsNumber(const Value& v) { return v.isInteger() || v.isFloat(); }
// Callers test IsNumber first, because anything that is not an integer is read as a float.
// Integers beyond 2^53 in magnitude may round here, which is why Ordering does not use it for
// mixed operands.
double AsDouble(const Value& v) {
  return v.isInteger() ? static_cast<double>(v.asInteger()) : v.asFloat();
}

Value Concat(const String* a, const String* b) { return Value(String::Concat(a->view(), b->view())); }

// The exponent is tested before the base, so 1 ** -1 fails too, and 0 ** 0 gives 1. Bases above 1
// report overflow, while negative bases wrap.
OpResult IntegerPower(int64_t base, int64_t exp) {
  if (exp < 0) return std::unexpected("negative exponents not supported for integer base");
  if (exp == 0) return Value::Integer(1);
  if (base == 0 || base == 1) return Value::Integer(base);
  if (base > 1) {
    // The product at least doubles per step, so this ends within 63 multiplications.
    int64_t product = 1;
    for (int64_t i = 0; i < exp; ++i) {
      // Dividing the bound tests the next product without computing it, so the multiplication
      // below cannot overflow. For base 2 the quotient is 2^61: exponent 62 passes its last test
      // with product 2^61 and returns 2^62, while exponent 63 arrives with 2^62 and fails.
      if (product > 0 && kPowBound / base < product) {
        return std::unexpected("integer overflow in exponentiation");
      }
      product = WrapMul(product, base);
    }
    return Value::Integer(product);
  }
  // Negative bases never fail: the exact power reduced to 64 bits, by squaring.
  uint64_t result = 1;
  uint64_t b = static_cast<uint64_t>(base);
  uint64_t e = static_cast<uint64_t>(exp);
  // Each round consumes one bit of the exponent, so there are at most 63. For (-2) ** 3, the first
  // round makes result -2 and b 4, the second makes result -8, and e is then 0. Unsigned
  // arithmetic keeps the wrapping defined.
  while (e > 0) {
    if (e & 1) result *= b;
    b *= b;
    e >>= 1;
  }
  return Value::Integer(static_cast<int64_t>(result));
}

// One float operand is enough to leave the integer rules: 2 ** -1 is an error, but 2 ** -1.0 is
// 0.5.
OpResult Power(const Value& l, const Value& r) {
  if (l.isInteger() && r.isInteger()) return IntegerPower(l.asInteger(), r.asInteger());
  if (!IsNumber(l) || !IsNumber(r)) {
    return std::unexpected("exponentiation requires numeric operands");
  }
  return Value::Float(std::pow(AsDouble(l), AsDouble(r)));
}

OpResult FloorDivide(const Value& l, const Value& r) {
  if (l.isInteger() && r.isInteger()) {
    int64_t a = l.asInteger(), b = r.asInteger();
    if (b == 0) return std::unexpected("division by zero");
    // The quotient of the smallest int64 and -1 does not fit in int64, and the C++ division would
    // be undefined. WrapNeg returns the smallest int64 again.
    if (b == -1) return Value::Integer(WrapNeg(a));
    int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of operands with different signs
    // is one too high. For -7 and 2, q is -3 with remainder -1, and becomes -4; for -8 and 2 the
    // remainder is 0 and q stays -4.
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return Value::Integer(q);
  }
  if (IsNumber(l) && IsNumber(r)) {
    double b = AsDouble(r);
    // Catches -0.0 as well, since it compares equal to 0. Float division therefore reports an
    // error where IEEE rules would give an infinity or NaN.
    if (b == 0) return std::unexpected("division by zero");
    return Value::Float(std::floor(AsDouble(l) / b));
  }
  return std::unexpected(
      fmt::format("floor division not supported for types {} and {}", l.Type(), r.Type()));
}

// BinaryOp has already tried IntegerArithmetic, so two integers arrive here for a zero divisor,
// which needs its message, or for a power. The integer cases must still agree with that function,
// because both define the same operators.
OpResult Arithmetic(BinaryOperator op, const Value& l, const Value& r) {
  if (l.isInteger() && r.isInteger()) {
    int64_t a = l.asInteger(), b = r.asInteger();
    switch (op) {
      case BinaryOperator::kAdd:
        return Value::Integer(WrapAdd(a, b));
      case BinaryOperator::kSub:
        return Value::Integer(WrapSub(a, b));
      case BinaryOperator::kMul:
        return Value::Integer(WrapMul(a, b));
      case BinaryOperator::kDiv:
        if (b == 0) return std::unexpected("division by zero");
        if (b == -1) return Value::Integer(WrapNeg(a));
        return Value::Integer(a / b);
      case BinaryOperator::kMod:
        if (b == 0) return std::unexpected("modulo by zero");
        // Any integer modulo -1 is 0. Answering directly avoids the undefined remainder of the
        // smallest int64 by -1.
        if (b == -1) return Value::Integer(0);
        return Value::Integer(a % b);
      default:
        break;
    }
  }
  if (op == BinaryOperator::kPow) return Power(l, r);
  if (op == BinaryOperator::kFloorDiv) return FloorDivide(l, r);
  // Modulo has no float form: with a float on either side it skips this block and ends in the
  // unsupported-operation message.
  if (op != BinaryOperator::kMod && IsNumber(l) && IsNumber(r)) {
    double a = AsDouble(l), b = AsDouble(r);
    switch (op) {
      case BinaryOperator::kAdd:
        return Value::Float(a + b);
      case BinaryOperator::kSub:
        return Value::Float(a - b);
      case BinaryOperator::kMul:
        return Value::Float(a * b);
      case BinaryOperator::kDiv:
        if (b == 0) return std::unexpected("division by zero");
        return Value::Float(a / b);
      default:
        break;
    }
  }
  // Reached once numeric addition has been ruled out. Both operands must be strings; a string plus
  // an integer is an error, with no conversion to text.
  if (op == BinaryOperator::kAdd) {
    const String* a = l.as<String>();
    const String* b = r.as<String>();
    if (a && b) return Concat(a, b);
  }
  return std::unexpected(Unsupported(l, OperatorText(op), r));
}

OpResult Bitwise(BinaryOperator op, const Value& l, const Value& r) {
  if (!l.isInteger() || !r.isInteger()) {
    return std::unexpected(
        fmt::format("bitwise operations require integers, got {} and {}", l.Type(), r.Type()));
  }
  int64_t a = l.asInteger(), b = r.asInteger();
  switch (op) {
    case BinaryOperator::kBitAnd:
      return Value::Integer(a & b);
    case BinaryOperator::kBitOr:
      return Value::Integer(a | b);
    case BinaryOperator::kBitXor:
      return Value::Integer(a ^ b);
    case BinaryOperator::kLeftShift:
      if (b < 0) return std::unexpected(fmt::format("negative shift amount: {}", b));
      // C++ leaves shifts by 64 or more undefined, so the result is given outright: all bits have
      // been shifted out.
      if (b >= 64) return Value::Integer(0);
      return Value::Integer(static_cast<int64_t>(static_cast<uint64_t>(a) << b));
    default:  // kRightShift
      if (b < 0) return std::unexpected(fmt::format("negative shift amount: {}", b));
      // A right shift copies the sign bit, so a large count leaves -1 for negative values and 0
      // for the rest. This continues the pattern of smaller counts: -8 >> 3 is already -1.
      if (b >= 64) return Value::Integer(a < 0 ? -1 : 0);
      return Value::Integer(a >> b);
  }
}

// Reduces each supported pair of operands to one code in c, then reads the operator's answer from
// it. Numbers mix freely, but a string can be ordered only against another string.
OpResult Ordering(BinaryOperator op, const Value& l, const Value& r) {
  int c;  // -1, 0, 1; 2 for unordered (NaN)
  if (l.isInteger() && r.isInteger()) {
    c = l.asInteger() < r.asInteger() ? -1 : (l.asInteger() > r.asInteger() ? 1 : 0);
  } else if (l.isFloat() && r.isFloat()) {
    double a = l.asFloat(), b = r.asFloat();
    c = a < b ? -1 : (a > b ? 1 : (a == b ? 0 : 2));
  } else if (l.isInteger() && r.isFloat()) {
    c = CompareIntFloat(l.asInteger(), r.asFloat());
  } else if (l.isFloat() && r.isInteger()) {
    c = CompareIntFloat(r.asInteger(), l.asFloat());
    // The operands were swapped for the call, so the sign is turned back. For 1.5 < 2, comparing 2
    // with 1.5 gives 1, which becomes -1 and yields true. The NaN code must keep its value, or the
    // test below would miss it and -2 would read as "less".
    if (c != 2) c = -c;
  } else if (const String* a = l.as<String>(); a && r.isString()) {
    int k = a->view().compare(r.as<String>()->view());
    c = k < 0 ? -1 : (k > 0 ? 1 : 0);
  } else {
    return std::unexpected(
        fmt::format("unsupported comparison: {} {} {}", l.Type(), OperatorText(op), r.Type()));
  }
  // With NaN all four orderings are false, so !(a < b) does not imply a >= b.
  if (c == 2) return Value::Boolean(false);
  switch (op) {
    case BinaryOperator::kLt:
      return Value::Boolean(c < 0);
    case BinaryOperator::kGt:
      return Value::Boolean(c > 0);
    case BinaryOperator::kLte:
      return Value::Boolean(c <= 0);
    // BinaryOp sends just the four ordering operators here, so this is kGte.
    default:
      return Value::Boolean(c >= 0);
  }
}

}  // namespace

std::string_view OperatorText(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::kAdd:
      return "+";
    case BinaryOperator::kSub:
      return "-";
    case BinaryOperator::kMul:
      return "*";
    case BinaryOperator::kDiv:
      return "/";
    case BinaryOperator::kMod:
      return "%";
    case BinaryOperator::kPow:
      return "**";
    case BinaryOperator::kFloorDiv:
      return "</";
    case BinaryOperator::kBitAnd:
      return "&";
    case BinaryOperator::kBitOr:
      return "|";
    case BinaryOperator::kBitXor:
      return "^";
    case BinaryOperator::kLeftShift:
      return "<<";
    case BinaryOperator::kRightShift:
      return ">>";
    case BinaryOperator::kEq:
      return "==";
    case BinaryOperator::kNeq:
      return "!=";
    case BinaryOperator::kLt:
      return "<";
    case BinaryOperator::kGt:
      return ">";
    case BinaryOperator::kLte:
      return "<=";
    case BinaryOperator::kGte:
      return ">=";
    case BinaryOperator::kAnd:
      return "&&";
    case BinaryOperator::kOr:
      return "||";
  }
  // Reached only by a value that is none of the enumerators. With no default label, a compiler's
  // switch warning can point out an operator added without its text.
  return "?";
}

std::string_view OperatorText(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::kNeg:
      return "-";
    case UnaryOperator::kNot:
      return "!";
    case UnaryOperator::kBitNot:
      return "~";
  }
  return "?";
}

int CompareIntFloat(int64_t i, double d) noexcept {
  // NaN must be handled first: it fails both range tests below and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(d)) return 2;
  // 2^63 as a double; every double at or beyond it is above any int64, and below -2^63 below.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return -1;
  // The comparison is strict because -2^63 itself is a valid int64 and can go through the cast.
  if (d < -kTwo63) return 1;
  double t = std::trunc(d);  // now exactly representable as int64
  int64_t ti = static_cast<int64_t>(t);
  // Comparing as integers keeps full precision: 9007199254740993 against 9007199254740992.0 gives
  // 1, although converting the integer to double would make them equal.
  if (i < ti) return -1;
  if (i > ti) return 1;
  // The whole parts are equal, so the fraction decides, and it carries the sign of d. For 2 and
  // 2.5 it is 0.5, giving -1; for -2 and -2.5 it is -0.5, giving 1.
  double frac = d - t;
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

OpResult BinaryOp(BinaryOperator op, const Value& l, const Value& r) {
  if (l.isInteger() && r.isInteger()) {
    int64_t out;
    // A false return means either a failing case or an operator not handled there, so it is no
    // error yet; the switch below finds the result or the message.
    if (IntegerArithmetic(op, l.asInteger(), r.asInteger(), out)) return Value::Integer(out);
  }
  switch (op) {
    case BinaryOperator::kAdd:
    case BinaryOperator::kSub:
    case BinaryOperator::kMul:
    case BinaryOperator::kDiv:
    case BinaryOperator::kMod:
    case BinaryOperator::kPow:
    case BinaryOperator::kFloorDiv:
      return Arithmetic(op, l, r);
    case BinaryOperator::kBitAnd:
    case BinaryOperator::kBitOr:
    case BinaryOperator::kBitXor:
    case BinaryOperator::kLeftShift:
    case BinaryOperator::kRightShift:
      return Bitwise(op, l, r);
    case BinaryOperator::kEq:
      return Value::Boolean(ValuesEqual(l, r));
    case BinaryOperator::kNeq:
      return Value::Boolean(!ValuesEqual(l, r));
    case BinaryOperator::kLt:
    case BinaryOperator::kGt:
    case BinaryOperator::kLte:
    case BinaryOperator::kGte:
      return Ordering(op, l, r);
    case BinaryOperator::kAnd:
      // Both operands are already evaluated values, so any skipping of the right-hand expression
      // has to happen in the caller. The result is a boolean, not one of the operands.
      return Value::Boolean(IsTruthy(l) && IsTruthy(r));
    case BinaryOperator::kOr:
      return Value::Boolean(IsTruthy(l) || IsTruthy(r));
  }
  return std::unexpected("unknown operator");
}

OpResult UnaryOp(UnaryOperator op, const Value& v) {
  switch (op) {
    case UnaryOperator::kNot:
      // Uses IsFalsy, not the negation of IsTruthy, so the two differ on empty containers: ![] is
      // false, yet [] || false is false as well.
      return Value::Boolean(IsFalsy(v));
    case UnaryOperator::kNeg:
      if (v.isInteger()) return Value::Integer(WrapNeg(v.asInteger()));
      if (v.isFloat()) return Value::Float(-v.asFloat());
      return std::unexpected(fmt::format("unsupported operation: -{}", v.Type()));
    case UnaryOperator::kBitNot:
      if (v.isInteger()) return Value::Integer(~v.asInteger());
      return std::unexpected(fmt::format("bitwise NOT requires integer, got {}", v.Type()));
  }
  return std::unexpected("unknown operator");
}

bool IsFalsy(const Value& v) noexcept {
  switch (v.tag()) {
    case Value::Tag::kNull:
      return true;
    case Value::Tag::kBoolean:
      return !v.asBoolean();
    case Value::Tag::kInteger:
      return v.asInteger() == 0;
    case Value::Tag::kFloat:
      // True for -0.0 too, but not for NaN, which therefore counts as true in conditions.
      return v.asFloat() == 0;
    case Value::Tag::kObject:
      if (const String* s = v.as<String>()) return s->size() == 0;
      return false;
  }
  return false;
}

bool IsTruthy(const Value& v) noexcept {
  if (IsFalsy(v)) return false;
  if (const Array* a = v.as<Array>()) {
    // The access object lives until the return value has been computed, so it covers the read of
    // the container.
    ReadAccess access(*a);
    return !a->IsEmpty();
  }
  if (const Map* m = v.as<Map>()) {
    ReadAccess access(*m);
    return !m->IsEmpty();
  }
  return true;
}

bool ValuesEqual(const Value& a, const Value& b) noexcept {
  // Types are not converted, so 1 == 1.0 is false even though 1 <= 1.0 is true under Ordering.
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Value::Tag::kNull:
      return true;
    case Value::Tag::kBoolean:
      return a.asBoolean() == b.asBoolean();
    case Value::Tag::kInteger:
      return a.asInteger() == b.asInteger();
    case Value::Tag::kFloat:
      return a.asFloat() == b.asFloat();
    case Value::Tag::kObject: {
      const String* x = a.as<String>();
      const String* y = b.as<String>();
      // For objects other than strings at least one pointer is null, so even an array compared
      // with itself is unequal, and != gives true.
      return x && y && SameText(*x, *y);
    }
  }
  return false;
}

std::string HostTypeName(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kNull:
      return "value::Null";
    case Value::Tag::kBoolean:
      return "value::Boolean";
    case Value::Tag::kInteger:
      return "value::Integer";
    case Value::Tag::kFloat:
      return "value::Float64";
    case Value::Tag::kObject:
      break;
  }
  // The kind is asked for only here, after the scalar tags have returned. Kinds whose name has a
  // prefix other than "value::" need their own case, since the default adds that one.
  switch (v.kind()) {
    case ObjectKind::kString:
      return "value::String";
    case ObjectKind::kArray:
      return "value::Array";
    case ObjectKind::kMap:
      return "value::Map";
    case ObjectKind::kTuple:
      return "value::Tuple";
    case ObjectKind::kStruct:
      return "value::Struct";
    case ObjectKind::kCell:
      return "value::Cell";
    case ObjectKind::kError:
      return "value::Error";
    case ObjectKind::kErrorValue:
      return "value::ErrorValue";
    case ObjectKind::kBuiltinFunction:
      return "value::BuiltinFunction";
    case ObjectKind::kModule:
      return "value::Module";
    case ObjectKind::kCompiledFunction:
      return "bytecode::CompiledFunction";
    case ObjectKind::kClosure:
      return "vm::Closure";
    case ObjectKind::kBoundMethod:
      return "vm::BoundMethod";
    default: {
      std::string name = "value::";
      std::string_view t = v.Type();
      // "TASK_GROUP" -> "TaskGroup"
      bool upper = true;
      for (char c : t) {
        if (c == '_') {
          upper = true;
          continue;
        }
        // A letter that starts a word is kept as it is, later ASCII capitals are lowered, and
        // other characters pass unchanged. In "TASK_GROUP" the T stays, "ASK" becomes "ask", the
        // underscore is dropped and sets upper again, so the G stays.
        name += upper ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        upper = false;
      }
      return name;
    }
  }
}

}  // namespace morvith::value
