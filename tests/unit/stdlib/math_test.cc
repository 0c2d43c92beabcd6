/*
 * Calls functions of the math module by name and compares the printed result tuple with expected
 * text. The path is the same for the table tests: a Row goes through `call`, which finds the
 * function in the module and runs it, then through `typed`, which renders the tuple, and
 * ExpectRows compares the two strings. A success tuple ends in None for the error, while a failure
 * is None followed by the message. The module is built once and shared, and no row here relies on
 * an earlier one. Rendering hides NaN payloads and object identity, so those two are checked
 * separately.
 */
#include "stdlib/modules/math/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace morvith::stdlib::modules::math {
namespace {

using namespace test_support;

// Fits the (name, arguments) shape that ExpectRows calls, with the module already bound. An
// unknown name fails the test inside CallModule and comes back as a null value.
Value call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// The printed form with floats marked "f", so an Integer 2 ("2") and a Float64 2 ("f2") differ.
std::string typed(const Value& v) {
  if (v.isFloat()) return "f" + v.Inspect();
  // Recurses into tuples, since module results arrive as tuples and the "f" mark has to reach the
  // slots inside: Sincos(0) gives "(f0, f1, None)".
  if (const auto* t = v.as<value::Tuple>()) {
    std::string out = "(";
    for (size_t i = 0; i < t->size(); ++i) {
      if (i) out += ", ";
      out += typed((*t)[i]);
    }
    return out + ")";
  }
  return v.Inspect();
}

// Negated in the rows where minus infinity is wanted.
const double kInf = std::numeric_limits<double>::infinity();
// Used where only the printed NaN counts. The exact bits of the module's own NaN are checked in
// BitPatterns with a literal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Integer arguments give an integer back, and one float among them makes the result a float, as in
// Max(2, 1.5) giving f2. The Max and Min rows fit a strict comparison that falls back to the
// second argument: NaN > 1 and 1 > NaN are both false, so Max(NaN, 1) is 1 but Max(1, NaN) is NaN.
// The same rule decides between 0 and -0. Abs of the smallest int64 stays negative because 2^63
// has no int64 form.
TEST(MathTest, IntegerPreservingFunctions) {
  // The integer Pow rows show a fractional or oversized result being turned into an int64. 2^-1 is
  // 0.5 and becomes 0, and 2^63 is one past the largest int64 and becomes the smallest one.
  // (-2)^63 prints the same number, but there it is the exact answer.
  std::vector<Row> rows = {
      {"Abs", {I(-7)}, "(7, None)"},
      {"Abs", {F(-2.5)}, "(f2.5, None)"},
      {"Abs", {I(std::numeric_limits<int64_t>::min())}, "(-9223372036854775808, None)"},
      {"Abs", {F(-0.0)}, "(f0, None)"},
      {"Max", {I(2), F(1.5)}, "(f2, None)"},
      {"Max", {I(3), I(3)}, "(3, None)"},
      {"Max", {I(-1), I(4)}, "(4, None)"},
      {"Min", {I(-1), I(4)}, "(-1, None)"},
      {"Max", {F(kNaN), I(1)}, "(f1, None)"},
      {"Max", {I(1), F(kNaN)}, "(fNaN, None)"},
      {"Min", {I(1), F(kNaN)}, "(fNaN, None)"},
      {"Max", {F(0.0), F(-0.0)}, "(f-0, None)"},
      {"Min", {F(-0.0), F(0.0)}, "(f0, None)"},
      {"Pow", {I(2), I(10)}, "(1024, None)"},
      {"Pow", {F(2.0), I(10)}, "(f1024, None)"},
      {"Pow", {I(2), I(-1)}, "(0, None)"},
      {"Pow", {I(2), I(63)}, "(-9223372036854775808, None)"},
      {"Pow", {I(2), I(62)}, "(4611686018427387904, None)"},
      {"Pow", {I(-2), I(63)}, "(-9223372036854775808, None)"},
      {"Pow", {I(0), I(0)}, "(1, None)"},
      {"Pow", {I(0), I(-1)}, "(-9223372036854775808, None)"},  // +Inf does not fit
      {"Pow", {F(kNaN), I(0)}, "(f1, None)"},
      {"Pow", {I(1), F(kNaN)}, "(f1, None)"},
      {"Pow", {I(-1), F(kInf)}, "(f1, None)"},
      {"Pow", {F(-8), F(0.5)}, "(fNaN, None)"},
  };
  ExpectRows(rows, call, typed);
  // Two integers answer the winning argument itself; equal values answer the second.
  Value a = I(3), b = I(3);
  Value t = call("Max", {a, b});
  // Asks for identity, which the row for Max(3, 3) cannot do, because both arguments print as 3.
  // Slot 0 is the value and slot 1 the error.
  EXPECT_TRUE((*t.as<value::Tuple>())[0].identical(b));
}

// Integer arguments are accepted here, but the numeric results are floats, so Sqrt(16) is f4 and
// not 4. Signbit, IsInf and IsNaN answer booleans. Signed zeros are part of the contract:
// Ceil(-0.5) is -0, and Gamma goes to +Inf at 0 but -Inf at -0.
TEST(MathTest, FixedFormulaResults) {
  // Similar functions are told apart by halfway cases. Round(2.5) goes away from zero to 3, while
  // RoundToEven(2.5) gives 2. Mod keeps the sign of its first argument: -7.5 is -3 * 2 - 1.5.
  // Remainder uses the nearest multiple, with ties to the even quotient: 7 / 2 is 3.5, the
  // quotient becomes 4, and 7 - 8 is -1. For IsInf, sign 0 accepts either infinity, and a nonzero
  // sign accepts only the one on its side.
  std::vector<Row> rows = {
      {"Sqrt", {I(16)}, "(f4, None)"},
      {"Sqrt", {I(-1)}, "(fNaN, None)"},
      {"Sqrt", {F(-0.0)}, "(f-0, None)"},
      {"Log", {I(0)}, "(f-Inf, None)"},
      {"Mod", {I(5), I(0)}, "(fNaN, None)"},
      {"Mod", {F(-7.5), I(2)}, "(f-1.5, None)"},
      {"Mod", {I(5), F(kInf)}, "(f5, None)"},
      {"Remainder", {I(5), I(2)}, "(f1, None)"},
      {"Remainder", {I(7), I(2)}, "(f-1, None)"},
      {"Round", {F(2.5)}, "(f3, None)"},
      {"Round", {F(-2.5)}, "(f-3, None)"},
      {"Round", {F(-0.4)}, "(f-0, None)"},
      {"Round", {I(7)}, "(f7, None)"},
      {"RoundToEven", {F(2.5)}, "(f2, None)"},
      {"RoundToEven", {F(3.5)}, "(f4, None)"},
      {"Ceil", {F(-0.5)}, "(f-0, None)"},
      {"Floor", {F(-0.5)}, "(f-1, None)"},
      {"Trunc", {F(-2.7)}, "(f-2, None)"},
      {"Log10", {I(100)}, "(f2, None)"},
      {"Log2", {I(1024)}, "(f10, None)"},
      {"Log1p", {I(-1)}, "(f-Inf, None)"},
      {"Acos", {I(1)}, "(f0, None)"},
      {"Acos", {I(-1)}, "(f3.141592653589793, None)"},
      {"Acos", {I(2)}, "(fNaN, None)"},
      {"Atan2", {I(1), I(0)}, "(f1.5707963267948966, None)"},
      {"Atanh", {I(1)}, "(f+Inf, None)"},
      {"Gamma", {F(0.0)}, "(f+Inf, None)"},
      {"Gamma", {F(-0.0)}, "(f-Inf, None)"},
      {"Gamma", {I(-2)}, "(fNaN, None)"},
      {"Gamma", {F(-kInf)}, "(fNaN, None)"},
      {"Gamma", {I(5)}, "(f24, None)"},
      {"Dim", {I(1), I(3)}, "(f0, None)"},
      {"Dim", {I(5), I(3)}, "(f2, None)"},
      {"Dim", {F(kInf), F(kInf)}, "(fNaN, None)"},
      {"Copysign", {I(3), I(0)}, "(f3, None)"},
      {"Copysign", {I(3), F(-0.0)}, "(f-3, None)"},
      {"Copysign", {I(3), I(-2)}, "(f-3, None)"},
      {"FMA", {I(2), I(3), I(4)}, "(f10, None)"},
      {"Hypot", {I(3), I(4)}, "(f5, None)"},
      {"Hypot", {F(kInf), F(kNaN)}, "(f+Inf, None)"},
      {"Sincos", {I(0)}, "(f0, f1, None)"},
      {"Pi", {}, "(f3.141592653589793, None)"},
      {"E", {}, "(f2.718281828459045, None)"},
      {"Phi", {}, "(f1.618033988749895, None)"},
      {"Signbit", {I(-5)}, "(true, None)"},
      {"Signbit", {I(0)}, "(false, None)"},
      {"Signbit", {F(-0.0)}, "(true, None)"},
      {"Inf", {I(0)}, "(f+Inf, None)"},
      {"Inf", {I(-3)}, "(f-Inf, None)"},
      {"IsInf", {F(-kInf), I(0)}, "(true, None)"},
      {"IsInf", {F(-kInf), I(1)}, "(false, None)"},
      {"IsInf", {F(kInf), I(7)}, "(true, None)"},
      {"IsNaN", {F(kNaN)}, "(true, None)"},
      {"IsNaN", {I(1)}, "(false, None)"},
  };
  // The comparison is on exact text without a tolerance, so a change in the last digit of Acos(-1)
  // fails the test.
  ExpectRows(rows, call, typed);
}

// The results are pinned to the last bit. The double nearest to 10^33 prints as 1e+33, so the
// expected 1.0000000000000001e+33 also fixes how the value is computed. The finite, nonzero range
// runs from -323 to 308. The int64 extremes show that the range must be tested on the full
// exponent: cut to 32 bits, the largest would become -1 and give 0.1, and the smallest would
// become 0 and give 1.
TEST(MathTest, PowersOfTenFromTables) {
  std::vector<Row> rows = {
      {"Pow10", {I(0)}, "(f1, None)"},
      {"Pow10", {I(33)}, "(f1.0000000000000001e+33, None)"},
      {"Pow10", {I(-23)}, "(f1.0000000000000001e-23, None)"},
      {"Pow10", {I(308)}, "(f1e+308, None)"},
      {"Pow10", {I(309)}, "(f+Inf, None)"},
      {"Pow10", {I(-323)}, "(f1e-323, None)"},
      {"Pow10", {I(-324)}, "(f0, None)"},
      {"Pow10", {I(std::numeric_limits<int64_t>::min())}, "(f0, None)"},
      {"Pow10", {I(std::numeric_limits<int64_t>::max())}, "(f+Inf, None)"},
  };
  ExpectRows(rows, call, typed);
}

// Modf gives both parts the sign of the argument, so -0.25 splits into -0 and -0.25. Frexp returns
// a fraction from 0.5 up to 1 with its exponent, 8 being 0.5 * 2^4, and this holds for subnormals
// too: 5e-324 is 2^-1074, or 0.5 * 2^-1073. Logb and Ilogb count from a fraction of at least 1
// instead, so 0.75 is 1.5 * 2^-1 and gives -1.
TEST(MathTest, SplittingAndExponents) {
  // Ldexp(-1, -1075) is half the smallest subnormal, and the tie goes to zero with the sign kept.
  // Lgamma adds the sign of gamma as an integer, -1 at -0.5 where gamma is about -3.54. Nextafter
  // returns its first argument when the two compare equal, hence 0 and not -0. Nextafter32 first
  // narrows to single precision: 1e300 becomes +Inf, and one step towards 0 is the largest single.
  std::vector<Row> rows = {
      {"Modf", {F(-3.5)}, "(f-3, f-0.5, None)"},
      {"Modf", {F(0.25)}, "(f0, f0.25, None)"},
      {"Modf", {F(-0.25)}, "(f-0, f-0.25, None)"},
      {"Modf", {F(kInf)}, "(f+Inf, fNaN, None)"},
      {"Modf", {F(-kInf)}, "(f-Inf, fNaN, None)"},
      {"Modf", {F(kNaN)}, "(fNaN, fNaN, None)"},
      {"Frexp", {I(8)}, "(f0.5, 4, None)"},
      {"Frexp", {I(0)}, "(f0, 0, None)"},
      {"Frexp", {F(-kInf)}, "(f-Inf, 0, None)"},
      {"Frexp", {F(5e-324)}, "(f0.5, -1073, None)"},
      {"Ldexp", {F(0.5), I(4)}, "(f8, None)"},
      {"Ldexp", {I(1), I(1024)}, "(f+Inf, None)"},
      {"Ldexp", {I(-1), I(-1075)}, "(f-0, None)"},
      {"Ldexp", {I(1), I(-1074)}, "(f5e-324, None)"},
      {"Ldexp", {I(3), I(-1075)}, "(f1e-323, None)"},  // 1.5 * 2^-1074 rounds to even
      {"Ldexp", {F(5e-324), I(std::numeric_limits<int64_t>::max())}, "(f+Inf, None)"},
      {"Ldexp", {F(1e308), I(std::numeric_limits<int64_t>::min())}, "(f0, None)"},
      {"Lgamma", {F(-kInf)}, "(f-Inf, 1, None)"},
      {"Lgamma", {F(kInf)}, "(f+Inf, 1, None)"},
      {"Lgamma", {F(kNaN)}, "(fNaN, 1, None)"},
      {"Lgamma", {F(-0.0)}, "(f+Inf, 1, None)"},
      {"Lgamma", {I(-3)}, "(f+Inf, 1, None)"},
      {"Lgamma", {I(1)}, "(f0, 1, None)"},
      {"Lgamma", {F(-0.5)}, "(f1.2655121234846454, -1, None)"},
      {"Ilogb", {I(0)}, "(-2147483648, None)"},
      {"Ilogb", {F(kNaN)}, "(2147483647, None)"},
      {"Ilogb", {F(-kInf)}, "(2147483647, None)"},
      {"Ilogb", {I(8)}, "(3, None)"},
      {"Ilogb", {F(5e-324)}, "(-1074, None)"},
      {"Logb", {I(0)}, "(f-Inf, None)"},
      {"Logb", {F(-kInf)}, "(f+Inf, None)"},
      {"Logb", {F(0.75)}, "(f-1, None)"},
      {"Nextafter", {I(1), I(2)}, "(f1.0000000000000002, None)"},
      {"Nextafter", {F(0.0), F(-0.0)}, "(f0, None)"},
      {"Nextafter", {I(1), F(kNaN)}, "(fNaN, None)"},
      {"Nextafter32", {I(1), I(2)}, "(f1.0000001192092896, None)"},
      {"Nextafter32", {I(0), I(-1)}, "(f-1.401298464324817e-45, None)"},
      {"Nextafter32", {F(1e300), I(0)}, "(f3.4028234663852886e+38, None)"},
  };
  ExpectRows(rows, call, typed);
}

TEST(MathTest, BitPatterns) {
  // A quiet NaN with the lowest payload bit set, spelled out so that the comparison does not
  // depend on which NaN the C++ library supplies.
  int64_t nanBits = 0x7FF8000000000001;
  // Float64bits fills a signed int64, so the sign bit of -1.0 makes the number negative, whereas
  // Float32bits leaves the upper half zero and stays positive. The integer 2^53 + 1 has no double
  // form and rounds to 2^53, which is why two rows share one answer. Float32frombits reads only
  // the low 32 bits, so the unsigned and the sign-extended pattern of -1 agree.
  std::vector<Row> rows = {
      {"Float64bits", {F(-1.0)}, "(-4616189618054758400, None)"},
      {"Float64bits", {I((int64_t{1} << 53) + 1)}, "(4845873199050653696, None)"},
      {"Float64bits", {I(int64_t{1} << 53)}, "(4845873199050653696, None)"},
      {"Float32bits", {I(1)}, "(1065353216, None)"},
      {"Float32bits", {F(-1.0)}, "(3212836864, None)"},
      {"Float32bits", {F(1e300)}, "(2139095040, None)"},            // beyond the single range: +Inf
      {"Float32bits", {F(-1e300)}, "(4286578688, None)"},           // -Inf
      {"Float32bits", {F(0x1.fffffefp127)}, "(2139095039, None)"},  // rounds down to the max
      {"Float32bits", {F(0x1.ffffffp127)}, "(2139095040, None)"},   // the tie rounds to +Inf
      {"Float32frombits", {I(3212836864)}, "(f-1, None)"},
      {"Float32frombits", {I(static_cast<int32_t>(3212836864u))}, "(f-1, None)"},
      {"Float32frombits", {I(0x7'3F800000)}, "(f1, None)"},  // high bits ignored
      {"Float64frombits", {I(-4616189618054758400)}, "(f-1, None)"},
  };
  ExpectRows(rows, call, typed);

  Value nan = (*call("NaN", {}).as<value::Tuple>())[0];
  ASSERT_TRUE(nan.isFloat());
  // Both NaNs would print as "fNaN", so the payload has to be compared as bits.
  EXPECT_EQ(std::bit_cast<int64_t>(nan.asFloat()), nanBits);
  // The same NaN is passed back in, which shows that its payload survives the trip through a Value
  // and Float64bits.
  EXPECT_EQ(typed(call("Float64bits", {nan})), "(" + std::to_string(nanBits) + ", None)");
}

// Error text appears without a mark here because `typed` leaves it to Inspect. The argument count
// is checked before the types, so Max("a") complains about the count. The messages for Abs, Max
// and Pow say "integer" although those functions take floats as well, so the wording must not be
// read as the accepted types.
TEST(MathTest, MisuseMessages) {
  std::vector<Row> rows = {
      {"Sqrt", {}, "(None, math.Sqrt requires exactly one argument)"},
      {"Sqrt", {S("4")}, "(None, argument to math.Sqrt must be number)"},
      {"Atan2", {I(1)}, "(None, math.Atan2 requires exactly two arguments)"},
      {"FMA", {I(1), I(2)}, "(None, math.FMA requires exactly three arguments)"},
      {"FMA", {I(1), I(2), Value::Boolean(true)}, "(None, arguments to math.FMA must be numbers)"},
      {"Pi", {I(1)}, "(None, math.Pi takes no arguments)"},
      {"NaN", {I(1)}, "(None, math.NaN takes no arguments)"},
      {"Abs", {S("x")}, "(None, argument to math.Abs must be integer)"},
      {"Max", {S("a"), I(1)}, "(None, arguments to math.Max must be integers)"},
      {"Max", {I(1), Value::Boolean(true)}, "(None, arguments to math.Max must be integers)"},
      {"Max", {S("a")}, "(None, math.Max requires exactly two arguments)"},  // count first
      {"Pow", {value::NullValue, I(1)}, "(None, arguments to math.Pow must be integers)"},
      {"Pow10", {F(2.0)}, "(None, argument to math.Pow10 must be integer)"},
      {"Ldexp", {I(1), F(2.0)}, "(None, arguments to math.Ldexp must be (number, int))"},
      {"IsInf", {S("x"), I(1)}, "(None, arguments to math.IsInf must be (number, int))"},
      {"Inf", {F(1.0)}, "(None, argument to math.Inf must be int sign)"},
      {"Float64frombits", {F(1.0)}, "(None, argument to math.Float64frombits must be int)"},
      {"Float32frombits", {S("1")}, "(None, argument to math.Float32frombits must be int)"},
      // Functions with wider success tuples still fail with two elements.
      {"Sincos", {S("x")}, "(None, argument to math.Sincos must be number)"},
      {"Lgamma", {S("x")}, "(None, argument to math.Lgamma must be number)"},
      {"Frexp", {}, "(None, math.Frexp requires exactly one argument)"},
      {"Modf", {value::NullValue}, "(None, argument to math.Modf must be number)"},
  };
  ExpectRows(rows, call, typed);
}

TEST(MathTest, ModuleRecord) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "math");
  // Adding or removing a function means changing this number. It is an ASSERT because front() and
  // back() below need a list that is not empty.
  ASSERT_EQ(m.Functions().size(), 62u);
  EXPECT_EQ(m.Functions().entries().front().first, "Abs");
  // Functions such as Sqrt sort after Phi, so the entries are not in alphabetical order and the
  // list must not be sorted.
  EXPECT_EQ(m.Functions().entries().back().first, "Phi");
  for (const auto& [name, fn] : m.Functions().entries()) {
    EXPECT_EQ(fn->Name(), name);
    // Searching backwards from position 0 can match only at the start, so this requires the doc
    // text to open with the function's name and a space.
    EXPECT_EQ(fn->Doc().rfind(name + " ", 0), 0u) << name;
  }
  EXPECT_NE(m.Functions().Find("Ceil")->Doc().find("Syntax:\n  math.Ceil(x number) (float, error)"),
            std::string::npos);
}

}  // namespace
}  // namespace morvith::stdlib::modules::math
