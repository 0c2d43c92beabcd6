/*
 * Builds the script-facing math module: a table that pairs function names and help text with
 * callables over numeric arguments. A call flows the same way throughout: the argument count is
 * checked first, then the argument types, and only then is the result computed; a failed check
 * returns a Fail value. Plain functions of one or two doubles get these checks from the unary and
 * binary wrappers, while functions that keep integers, insist on integers or give several results
 * do their own checking and mostly enter the table through def. Nothing here holds mutable state,
 * so a result depends on the arguments alone.
 */
#include "stdlib/modules/math/math.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::math {
namespace {

using value::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Doubles as the result of an integer Pow that has no int64 value, so a script cannot tell that
// case from a true -2^63.
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// Error texts carry the module prefix, while the table and the help builder take the bare name;
// mixing the two up would give "math.math.Sin" or a message without its module.
std::string qualified(std::string_view name) { return "math." + std::string(name); }

// A number argument: an Integer rounds to the nearest double, a Float64 is taken as is.
std::optional<double> number(const Value& v) {
  // Above 2^53 neighbouring integers fall together: 9007199254740993 becomes 9007199254740992.
  // Functions that must tell such values apart have to look at the integers themselves, as Extreme
  // does.
  if (v.isInteger()) return static_cast<double>(v.asInteger());
  if (v.isFloat()) return v.asFloat();
  // Neither kind of number: the empty result makes the caller return its own argument error, so no
  // operation ever runs on a made-up value.
  return std::nullopt;
}

std::string doc(std::string_view name, std::string_view summary, std::string_view syntax) {
  return Help(name, summary).Syntax(syntax);
}

std::string unarySyntax(std::string_view name) {
  return "math." + std::string(name) + "(x number) (float, error)";
}

// Wraps a double-to-double function with the count and type checks. The callable keeps name as a
// view, not a copy, so the text must outlive the module; the table below passes string literals.
// The bare op is also handed over beside the wrapper. It has no checks of its own, so it must give
// a sensible answer for every double, NaN and infinities included.
FunctionDef unary(std::string_view name, std::string_view summary, Unary op) {
  return {name, doc(name, summary, unarySyntax(name)), [name, op](Args args) -> Value {
            if (args.size() != 1) return Fail(Requires(qualified(name), 1));
            std::optional<double> x = number(args[0]);
            if (!x) return Fail(ArgumentMustBe(qualified(name), "number"));
            return Ok(Value::Float(op(*x)));
          },
          op};
}

// Two-argument counterpart of unary, with the same lifetime rule for name. The syntax text is
// passed in because parameter names differ between functions, and no bare op is handed over.
FunctionDef binary(std::string_view name, std::string_view summary, std::string_view syntax,
                   Binary op) {
  return {name, doc(name, summary, syntax), [name, op](Args args) -> Value {
            if (args.size() != 2) return Fail(Requires(qualified(name), 2));
            // Both arguments are converted before either is judged, so the message is the same
            // whichever one is not a number.
            std::optional<double> x = number(args[0]), y = number(args[1]);
            if (!x || !y) return Fail(ArgumentsMustBe(qualified(name), "numbers"));
            return Ok(Value::Float(op(*x, *y)));
          }};
}

// A constant is exposed as a function without arguments: scripts write math.Pi(), and passing
// anything is an error.
FunctionDef constant(std::string_view name, std::string_view summary, double c) {
  return {name, doc(name, summary, "math." + std::string(name) + "() (float, error)"),
          [name, c](Args args) -> Value {
            if (!args.empty()) return Fail(TakesNoArguments(qualified(name)));
            return Ok(Value::Float(c));
          }};
}

// Rounds to single precision, nearest with ties to even; beyond the single range an infinity.
// The explicit bound keeps the narrowing conversion within what float can hold.
float toFloat32(double d) {
  // The largest float is 0x1.fffffep127. Exactly half a step above it is a tie, and ties go to
  // even, which here means up to infinity; hence >= and not > below.
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half a unit in the last place
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  // NaN reaches this line too, since it fails both comparisons, and stays NaN.
  return static_cast<float>(d);
}

// ---- Integer-preserving functions ------------------------------------------------------------

// Negation in unsigned arithmetic: the smallest integer comes back unchanged.
int64_t absInteger(int64_t x) {
  // For -5 the unsigned value is 2^64 - 5, and 0 minus that wraps to 5. For -2^63 the wrap gives
  // 2^63 again, which converts back to -2^63. Writing -x on the signed value would be undefined
  // for that input.
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) u = 0 - u;
  return static_cast<int64_t>(u);
}

// Clears only the sign bit, so -0.0 becomes 0.0 and a NaN keeps its other bits. No comparison is
// involved, which matters because -0.0 < 0 is false.
double absFloat(double x) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63));
}

// The two branches keep the argument's kind: Abs(-3) is the integer 3 and Abs(-3.0) is a float.
// Sending integers through number would lose digits beyond 2^53.
Value Abs(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Abs", 1));
  const Value& x = args[0];
  if (x.isInteger()) return Ok(Value::Integer(absInteger(x.asInteger())));
  if (x.isFloat()) return Ok(Value::Float(absFloat(x.asFloat())));
  return Fail(ArgumentMustBe("math.Abs", "integer"));
}

// One body serves Max and Min; kMax selects the name in messages and the direction of the
// comparison at compile time.
template <bool kMax>
Value Extreme(Args args) {
  constexpr std::string_view name = kMax ? "math.Max" : "math.Min";
  if (args.size() != 2) return Fail(Requires(name, 2));
  std::optional<double> x = number(args[0]), y = number(args[1]);
  if (!x || !y) return Fail(ArgumentsMustBe(name, "integers"));
  // Two integers are compared as integers: as doubles, 9007199254740993 and 9007199254740992 would
  // look equal and the second would be returned even when it is the wrong one.
  if (args[0].isInteger() && args[1].isInteger()) {
    int64_t a = args[0].asInteger(), b = args[1].asInteger();
    return Ok(kMax ? (a > b ? args[0] : args[1]) : (a < b ? args[0] : args[1]));
  }
  // x when it wins strictly, else y: a NaN first gives y, a NaN second gives NaN.
  bool pickX = kMax ? *x > *y : *x < *y;
  // One float argument is enough to make the result a float: Max(2, 1.5) gives 2.0. Equal values
  // give y, so Max(0.0, -0.0) is -0.0.
  return Ok(Value::Float(pickX ? *x : *y));
}

Value Pow(Args args) {
  if (args.size() != 2) return Fail(Requires("math.Pow", 2));
  std::optional<double> x = number(args[0]), y = number(args[1]);
  if (!x || !y) return Fail(ArgumentsMustBe("math.Pow", "integers"));
  double r = std::pow(*x, *y);
  if (!args[0].isInteger() || !args[1].isInteger()) return Ok(Value::Float(r));
  // Truncation toward zero; NaN and results outside the int64 range give the smallest integer.
  if (std::isnan(r) || r >= 0x1p63 || r < -0x1p63) return Ok(Value::Integer(kMinInt));
  // The range test has to come first, because converting an out-of-range double to an integer is
  // undefined. The bounds are uneven on purpose: -2^63 fits in int64 and passes, 2^63 does not.
  return Ok(Value::Integer(static_cast<int64_t>(r)));
}

// ---- Powers of ten from tables ---------------------------------------------------------------

constexpr double kPow10Small[32] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
// Coarse steps of 32 decimal places; the quotient n / 32 picks an entry here and the remainder
// picks one in kPow10Small, so the two tables must keep the same step.
constexpr double kPow10Pos[10] = {1e0, 1e32, 1e64, 1e96, 1e128, 1e160, 1e192, 1e224, 1e256, 1e288};
// The last entry is subnormal and holds far fewer significant bits than the others, so results
// from 10^-320 down are coarse.
constexpr double kPow10Neg[11] = {1e-0,   1e-32,  1e-64,  1e-96,  1e-128, 1e-160,
                                  1e-192, 1e-224, 1e-256, 1e-288, 1e-320};

// Two table entries and one rounding step, so 10^33 is 1.0000000000000001e+33.
double tablePow10(int64_t n) {
  // For n = 308 the quotient is 9 and the remainder 20, giving 1e288 * 1e20. The limit also keeps
  // the index within the ten entries.
  if (n >= 0 && n <= 308) return kPow10Pos[n / 32] * kPow10Small[n % 32];
  // Negative powers divide by the small entry: n = -40 gives m = 40 and 1e-32 / 1e8. At n = -323
  // the index is 10, the last one. The range test also means that -n cannot overflow.
  if (n >= -323 && n <= -1) {
    int64_t m = -n;
    return kPow10Neg[m / 32] / kPow10Small[m % 32];
  }
  // 10^309 is above the largest double, and 10^-324 is less than half the smallest subnormal, so
  // it rounds to zero.
  return n > 308 ? kInf : 0.0;
}

Value Pow10(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Pow10", 1));
  // Only an Integer is accepted; a float such as 2.0 is refused, since the tables are indexed by
  // whole exponents.
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("math.Pow10", "integer"));
  return Ok(Value::Float(tablePow10(args[0].asInteger())));
}

// ---- Functions with their own special cases --------------------------------------------------

double gammaFn(double x) {
  // Negative integers are poles, where the sign of Gamma differs on the two sides, so the answer
  // is NaN: -2.0 stops here while -2.5 goes on. Zero is not caught, and std::tgamma gives it an
  // infinity with the sign of the zero.
  if (x == -kInf || (x < 0 && std::floor(x) == x)) return kNaN;
  return std::tgamma(x);
}

// Special values are answered first because std::frexp gives exponent 0 for zero and leaves it
// unspecified for infinities and NaN. Subnormals need no extra case: the smallest, 2^-1074, gives
// -1074.
double binaryExponent(double x) {
  if (x == 0) return -kInf;
  if (std::isinf(x)) return kInf;
  if (std::isnan(x)) return x;
  int e = 0;
  std::frexp(x, &e);
  // std::frexp scales the fraction to [0.5, 1), one power higher than the usual [1, 2): 8 is 0.5 *
  // 2^4, so e is 4 and the result is 3.
  return static_cast<double>(e - 1);
}

double mathDim(double x, double y) {
  double v = x - y;
  // The test is written so that NaN falls through and is returned. That covers a NaN argument and
  // also infinity minus infinity, where the C library's fdim would give 0. A difference of -0.0
  // comes out as 0.0.
  return v <= 0 ? 0.0 : v;
}

double nextafter64(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return kNaN;
  // Equal arguments give x back, so stepping from 0.0 towards -0.0 keeps 0.0; std::nextafter would
  // return its second argument.
  if (x == y) return x;
  return std::nextafter(x, y);
}

double nextafter32(double x, double y) {
  // Both arguments are rounded to single precision before the step, so the step starts from the
  // rounded x. From 1 towards 2 the result is 1 + 2^-23; from 1 towards 1.0000000001 there is no
  // step, as both round to 1.
  float fx = toFloat32(x), fy = toFloat32(y);
  if (std::isnan(fx) || std::isnan(fy)) return kNaN;
  if (fx == fy) return fx;
  return std::nextafterf(fx, fy);
}

Value Sincos(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Sincos", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Sincos", "number"));
  // The order is part of the interface: sine first, then cosine, as the syntax text promises.
  return Ok({Value::Float(std::sin(*x)), Value::Float(std::cos(*x))});
}

Value Lgamma(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Lgamma", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Lgamma", "number"));
  double v = *x;
  double r;
  // Stays 1 for NaN, infinities and poles, where lgamma_r is not called.
  int sign = 1;
  if (std::isnan(v) || std::isinf(v)) {
    r = v;  // NaN stays NaN, +Inf gives +Inf, -Inf gives -Inf; the sign is 1
  } else if (v == 0 || (v < 0 && std::floor(v) == v)) {
    r = kInf;  // poles: sign 1 whatever the side of zero
  } else {
    // Gives the logarithm of the absolute value and reports the lost sign separately: for -0.5,
    // where Gamma is about -3.545, r is about 1.266 and the sign is -1.
    r = ::lgamma_r(v, &sign);  // reentrant: no shared signgam
    sign = sign < 0 ? -1 : 1;
  }
  return Ok({Value::Float(r), Value::Integer(sign)});
}

Value Signbit(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Signbit", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Signbit", "number"));
  // Looks at the sign bit rather than comparing with zero, so -0.0 gives true, and so does a NaN
  // whose sign bit is set.
  return Ok(Value::Boolean(std::signbit(*x)));
}

Value Fma(Args args) {
  if (args.size() != 3) return Fail(Requires("math.FMA", 3));
  std::optional<double> x = number(args[0]), y = number(args[1]), z = number(args[2]);
  if (!x || !y || !z) return Fail(ArgumentsMustBe("math.FMA", "numbers"));
  // With x = y = 1 + 2^-27 and z = -(1 + 2^-26) this gives 2^-54; rounding the product first would
  // drop that last term and give 0. Integer arguments were already rounded to double by number.
  return Ok(Value::Float(std::fma(*x, *y, *z)));
}

Value Frexp(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Frexp", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Frexp", "number"));
  // These values come back unchanged with exponent 0. For infinities and NaN std::frexp would
  // leave e unspecified.
  if (*x == 0 || !std::isfinite(*x)) return Ok({Value::Float(*x), Value::Integer(0)});
  int e = 0;
  // The fraction carries the sign: -3 gives -0.75 and 2, since -0.75 * 2^2 is -3.
  double frac = std::frexp(*x, &e);
  return Ok({Value::Float(frac), Value::Integer(e)});
}

Value Ldexp(Args args) {
  if (args.size() != 2) return Fail(Requires("math.Ldexp", 2));
  std::optional<double> frac = number(args[0]);
  if (!frac || !args[1].isInteger()) return Fail(ArgumentsMustBe("math.Ldexp", "(number, int)"));
  // Beyond ±2200 every finite non-zero fraction has already overflowed or underflowed, so the
  // clamp only keeps the exponent within int.
  int64_t e = args[1].asInteger();
  // Without the clamp an exponent of 2^32 would narrow to 0 and return the fraction unchanged
  // instead of an infinity.
  int exp = static_cast<int>(e < -2200 ? -2200 : (e > 2200 ? 2200 : e));
  return Ok(Value::Float(std::ldexp(*frac, exp)));
}

Value Modf(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Modf", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Modf", "number"));
  // An infinity has no meaningful fraction here and gives NaN for it, where std::modf would give a
  // zero with the same sign.
  if (std::isinf(*x)) return Ok({Value::Float(*x), Value::Float(kNaN)});
  if (std::isnan(*x)) return Ok({Value::Float(kNaN), Value::Float(kNaN)});
  double whole = 0;
  double frac = std::modf(*x, &whole);
  // The whole part goes first, although std::modf returns the fraction and stores the whole part
  // through the pointer: -3.25 gives -3 and -0.25.
  return Ok({Value::Float(whole), Value::Float(frac)});
}

Value Float32bits(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Float32bits", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Float32bits", "number"));
  // Going through an unsigned 32-bit value keeps the result in 0 to 2^32 - 1: -1.0 gives
  // 3212836864, not a negative number. The argument is rounded to single precision first, so
  // distinct doubles can share a pattern.
  return Ok(Value::Integer(std::bit_cast<uint32_t>(toFloat32(*x))));
}

Value Float64bits(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Float64bits", 1));
  std::optional<double> x = number(args[0]);
  if (!x) return Fail(ArgumentMustBe("math.Float64bits", "number"));
  // All 64 bits are needed, so the sign bit becomes the sign of the integer: 1.0 gives
  // 4607182418800017408 and -0.0 gives the smallest integer. Float64frombits reads the same signed
  // form back.
  return Ok(Value::Integer(std::bit_cast<int64_t>(*x)));
}

Value Float32frombits(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Float32frombits", 1));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("math.Float32frombits", "int"));
  // Keeps the low 32 bits and ignores the rest, by modular conversion: 0x13F800000 is read as
  // 0x3F800000, which is 1.0, and -1 as 0xFFFFFFFF, a NaN.
  auto low = static_cast<uint32_t>(static_cast<uint64_t>(args[0].asInteger()));
  return Ok(Value::Float(static_cast<double>(std::bit_cast<float>(low))));
}

Value Float64frombits(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Float64frombits", 1));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("math.Float64frombits", "int"));
  return Ok(Value::Float(std::bit_cast<double>(args[0].asInteger())));
}

Value Inf(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Inf", 1));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("math.Inf", "int sign"));
  return Ok(Value::Float(args[0].asInteger() < 0 ? -kInf : kInf));
}

Value IsInf(Args args) {
  if (args.size() != 2) return Fail(Requires("math.IsInf", 2));
  std::optional<double> f = number(args[0]);
  if (!f || !args[1].isInteger()) return Fail(ArgumentsMustBe("math.IsInf", "(number, int)"));
  int64_t sign = args[1].asInteger();
  // Sign 0 satisfies both halves and so accepts either infinity; a positive sign leaves only the
  // first half and a negative one only the second. NaN equals neither infinity and gives false.
  bool r = (sign >= 0 && *f == kInf) || (sign <= 0 && *f == -kInf);
  return Ok(Value::Boolean(r));
}

Value IsNaN(Args args) {
  if (args.size() != 1) return Fail(Requires("math.IsNaN", 1));
  std::optional<double> f = number(args[0]);
  if (!f) return Fail(ArgumentMustBe("math.IsNaN", "number"));
  return Ok(Value::Boolean(std::isnan(*f)));
}

Value NaN(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("math.NaN"));
  // Spelled out as bits so that the pattern is fixed rather than left to the library: all exponent
  // bits, the quiet bit and the lowest bit set.
  return Ok(Value::Float(std::bit_cast<double>(uint64_t{0x7FF8000000000001})));
}

Value Ilogb(Args args) {
  if (args.size() != 1) return Fail(Requires("math.Ilogb", 1));
  std::optional<double> f = number(args[0]);
  if (!f) return Fail(ArgumentMustBe("math.Ilogb", "number"));
  // An integer result cannot hold the infinities Logb gives, so the 32-bit limits stand in: the
  // smallest for zero, the largest for either infinity and for NaN.
  if (*f == 0) return Ok(Value::Integer(std::numeric_limits<int32_t>::min()));
  if (!std::isfinite(*f)) return Ok(Value::Integer(std::numeric_limits<int32_t>::max()));
  int e = 0;
  std::frexp(*f, &e);
  // Same shift by one as in binaryExponent: 10 is 0.625 * 2^4, so the result is 3.
  return Ok(Value::Integer(e - 1));
}

// Plain-signature entries whose implementation is a named function above.
FunctionDef def(std::string_view name, std::string_view summary, std::string_view syntax,
                value::NativeFn fn) {
  // Adds only the help text; unlike unary and binary it wraps no checks around fn, so fn must test
  // the count and kinds of its arguments before reading them.
  return {name, doc(name, summary, syntax), std::move(fn)};
}

}  // namespace

// Names are string literals because the wrappers keep views of them. The plus sign before a lambda
// turns it into the plain function pointer that unary and binary take. Abs is written out in full
// because it hands over bare functions for both floats and integers. Log10 scales the natural
// logarithm, and Acos subtracts the arcsine from pi/2, so their last digits can differ from
// std::log10 and std::acos. Syntax texts must follow the argument order of the callable: Atan2
// takes y first.
value::Ref<value::Module> Module() {
  return MakeModule(
      "math",
      {
          {"Abs",
           doc("Abs", "returns the absolute value of x, keeping an integer an integer.",
               "math.Abs(x int) (int, error)"),
           Abs, absFloat, absInteger},
          def("Max", "returns the larger of x and y; two integers give an integer.",
              "math.Max(x number, y number) (number, error)", Extreme<true>),
          def("Min", "returns the smaller of x and y; two integers give an integer.",
              "math.Min(x number, y number) (number, error)", Extreme<false>),
          def("Pow", "returns x raised to the power y; two integers give an integer.",
              "math.Pow(x number, y number) (float, error)", Pow),
          unary(
              "Ceil", "returns the least integral value greater than or equal to x.",
              +[](double x) { return std::ceil(x); }),
          unary(
              "Floor", "returns the greatest integral value less than or equal to x.",
              +[](double x) { return std::floor(x); }),
          unary(
              "Round", "returns the nearest integral value, rounding halves away from zero.",
              +[](double x) { return std::round(x); }),
          unary(
              "RoundToEven", "returns the nearest integral value, rounding halves to even.",
              +[](double x) { return ::roundeven(x); }),
          unary(
              "Trunc", "returns the integral part of x.", +[](double x) { return std::trunc(x); }),
          binary(
              "Mod", "returns the floating-point remainder of x/y, with the sign of x.",
              "math.Mod(x number, y number) (float, error)",
              +[](double x, double y) { return std::fmod(x, y); }),
          binary(
              "Remainder", "returns the IEEE 754 floating-point remainder of x/y.",
              "math.Remainder(x number, y number) (float, error)",
              +[](double x, double y) { return std::remainder(x, y); }),
          def("Pow10", "returns 10 raised to the power n.", "math.Pow10(n int) (float, error)",
              Pow10),
          unary(
              "Sqrt", "returns the square root of x.", +[](double x) { return std::sqrt(x); }),
          unary(
              "Cbrt", "returns the cube root of x.", +[](double x) { return std::cbrt(x); }),
          unary(
              "Exp2", "returns 2 raised to the power x.", +[](double x) { return std::exp2(x); }),
          unary(
              "Exp", "returns e raised to the power x.", +[](double x) { return std::exp(x); }),
          unary(
              "Expm1", "returns e raised to the power x, minus 1, accurate near zero.",
              +[](double x) { return std::expm1(x); }),
          unary(
              "Log", "returns the natural logarithm of x.", +[](double x) { return std::log(x); }),
          unary(
              "Log10", "returns the decimal logarithm of x.",
              +[](double x) { return std::log(x) * 0.4342944819032518; }),
          unary(
              "Log2", "returns the binary logarithm of x.", +[](double x) { return std::log2(x); }),
          unary(
              "Log1p", "returns the natural logarithm of 1 plus x, accurate near zero.",
              +[](double x) { return std::log1p(x); }),
          unary(
              "Sin", "returns the sine of x radians.", +[](double x) { return std::sin(x); }),
          unary(
              "Cos", "returns the cosine of x radians.", +[](double x) { return std::cos(x); }),
          unary(
              "Tan", "returns the tangent of x radians.", +[](double x) { return std::tan(x); }),
          unary(
              "Asin", "returns the arcsine of x in radians.",
              +[](double x) { return std::asin(x); }),
          unary(
              "Acos", "returns the arccosine of x in radians.",
              +[](double x) { return 1.5707963267948966 - std::asin(x); }),
          unary(
              "Atan", "returns the arctangent of x in radians.",
              +[](double x) { return std::atan(x); }),
          binary(
              "Atan2", "returns the arctangent of y/x, using the signs of both for the quadrant.",
              "math.Atan2(y number, x number) (float, error)",
              +[](double y, double x) { return std::atan2(y, x); }),
          def("Sincos", "returns the sine and the cosine of x radians.",
              "math.Sincos(x number) (float, float, error)", Sincos),
          unary(
              "Sinh", "returns the hyperbolic sine of x.", +[](double x) { return std::sinh(x); }),
          unary(
              "Cosh", "returns the hyperbolic cosine of x.",
              +[](double x) { return std::cosh(x); }),
          unary(
              "Tanh", "returns the hyperbolic tangent of x.",
              +[](double x) { return std::tanh(x); }),
          unary(
              "Asinh", "returns the inverse hyperbolic sine of x.",
              +[](double x) { return std::asinh(x); }),
          unary(
              "Acosh", "returns the inverse hyperbolic cosine of x.",
              +[](double x) { return std::acosh(x); }),
          unary(
              "Atanh", "returns the inverse hyperbolic tangent of x.",
              +[](double x) { return std::atanh(x); }),
          unary("Gamma", "returns the Gamma function of x.", gammaFn),
          def("Lgamma", "returns the natural logarithm and the sign of the Gamma function of x.",
              "math.Lgamma(x number) (float, int, error)", Lgamma),
          unary(
              "Erf", "returns the error function of x.", +[](double x) { return std::erf(x); }),
          unary(
              "Erfc", "returns the complementary error function of x.",
              +[](double x) { return std::erfc(x); }),
          binary(
              "Copysign", "returns a value with the magnitude of f and the sign of s.",
              "math.Copysign(f number, s number) (float, error)",
              +[](double f, double s) { return std::copysign(f, s); }),
          def("Signbit", "reports whether x is negative or negative zero.",
              "math.Signbit(x number) (bool, error)", Signbit),
          binary("Dim", "returns the maximum of x-y and 0.",
                 "math.Dim(x number, y number) (float, error)", mathDim),
          def("FMA", "returns x*y + z, computed with only one rounding.",
              "math.FMA(x number, y number, z number) (float, error)", Fma),
          binary(
              "Hypot", "returns the square root of p*p + q*q without undue overflow.",
              "math.Hypot(p number, q number) (float, error)",
              +[](double p, double q) { return std::hypot(p, q); }),
          def("Frexp", "breaks f into a fraction in [0.5, 1) and a power of two.",
              "math.Frexp(f number) (frac float, exp int, error)", Frexp),
          def("Ldexp", "returns frac multiplied by 2 raised to the power exp.",
              "math.Ldexp(frac number, exp int) (float, error)", Ldexp),
          def("Modf", "returns the integer and fractional parts of f, both with the sign of f.",
              "math.Modf(f number) (intPart float, fracPart float, error)", Modf),
          binary("Nextafter", "returns the next representable value after x towards y.",
                 "math.Nextafter(x number, y number) (float, error)", nextafter64),
          binary("Nextafter32", "returns the next single-precision value after x towards y.",
                 "math.Nextafter32(x number, y number) (float, error)", nextafter32),
          def("Float32bits", "returns the single-precision bit pattern of f.",
              "math.Float32bits(f number) (int, error)", Float32bits),
          def("Float64bits", "returns the double-precision bit pattern of f.",
              "math.Float64bits(f number) (int, error)", Float64bits),
          def("Float32frombits", "returns the single-precision number of the bit pattern b.",
              "math.Float32frombits(b int) (float, error)", Float32frombits),
          def("Float64frombits", "returns the double-precision number of the bit pattern b.",
              "math.Float64frombits(b int) (float, error)", Float64frombits),
          def("Inf", "returns positive infinity for sign >= 0, negative infinity for sign < 0.",
              "math.Inf(sign int) (float, error)", Inf),
          def("IsInf", "reports whether f is an infinity of the given sign (0 for either).",
              "math.IsInf(f number, sign int) (bool, error)", IsInf),
          def("IsNaN", "reports whether f is a NaN.", "math.IsNaN(f number) (bool, error)", IsNaN),
          def("NaN", "returns a NaN value.", "math.NaN() (float, error)", NaN),
          def("Ilogb", "returns the binary exponent of f as an integer.",
              "math.Ilogb(f number) (int, error)", Ilogb),
          unary("Logb", "returns the binary exponent of x.", binaryExponent),
          constant("Pi", "returns the constant pi.", 3.141592653589793),
          constant("E", "returns the constant e.", 2.718281828459045),
          constant("Phi", "returns the golden ratio phi.", 1.618033988749895),
      });
}

}  // namespace morvith::stdlib::modules::math
