// Constant folding (which must agree with the machine's own operators) and the constant pool.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "unit/bytecode/compile_helper.h"

namespace morvith::bytecode::testing {
namespace {

// The constant that `x := <expression>` loads, when the expression folded to one load.
std::optional<value::Value> Folded(const std::string& expression) {
  auto module = CompileSource("x := " + expression);
  // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one; the next line does the early exit.
  EXPECT_TRUE(module.has_value()) << expression;
  if (!module) return std::nullopt;
  const Instructions& code = module->MainFunction->instructions;
  // A folded assignment is exactly three instructions: LOAD_CONST, STORE_GLOBAL, HALT. Anything
  // left unfolded needs more, as 10 / 0 does with five.
  if (code.size() != 3 || code[0].Op != Opcode::kLoadConst) return std::nullopt;
  return module->Constants()[static_cast<size_t>(code[0].Operand)];
}

TEST(FoldingTest, FoldedValuesMatchTheMachine) {
  struct Row {
    const char* expression;
    const char* type;  // empty: not folded
    // The text from Inspect, which does not show the type: 2.0 ** 3 prints as 8, just like an
    // integer, so the type is checked separately.
    const char* printed;
  };
  // The power rows straddle the signed 64-bit limit of 9223372036854775807: 2 ** 62 fits and
  // folds, while 2 ** 63 and 10 ** 19 exceed it and stay unfolded. Addition differs in that it
  // wraps and still folds.
  const Row rows[] = {
      {"2 + 3", "INTEGER", "5"},
      {"-(2 * 3)", "INTEGER", "-6"},
      {"- -5", "INTEGER", "5"},
      {"!true", "BOOLEAN", "false"},
      {"not false", "BOOLEAN", "true"},
      {"~5", "INTEGER", "-6"},
      {"10 / 4", "INTEGER", "2"},
      {"7 % 3", "INTEGER", "1"},
      {"0 ** 5", "INTEGER", "0"},
      {"0 ** 0", "INTEGER", "1"},
      {"7 ** 0", "INTEGER", "1"},
      {"2 ** 10", "INTEGER", "1024"},
      {"2 ** 62", "INTEGER", "4611686018427387904"},
      {"2.0 ** 3", "FLOAT64", "8"},
      {"1.5 * 2", "FLOAT64", "3"},
      {"\"ab\" + \"cd\"", "STRING", "abcd"},
      {"\"abc\" < \"abd\"", "BOOLEAN", "true"},
      {"true and false", "BOOLEAN", "false"},
      {"false or true", "BOOLEAN", "true"},
      // Values of different types are never equal at run time, so neither when folded.
      {"1 == 1.0", "BOOLEAN", "false"},
      {"1 <= 1.0", "BOOLEAN", "true"},
      // Wraps to the most negative integer, whose negation is itself.
      {"-(9223372036854775807 + 1)", "INTEGER", "-9223372036854775808"},
      // What the machine refuses stays as written and fails when it runs.
      {"10 / 0", "", ""},
      {"10 % 0", "", ""},
      {"1.5 / 0.0", "", ""},
      {"1.0 / 0", "", ""},
      {"5.5 % 2", "", ""},
      {"2 ** 63", "", ""},
      {"10 ** 19", "", ""},
      {"2 ** 1000", "", ""},
      {"\"a\" - \"b\"", "", ""},
      {"true and 1", "", ""},
      {"true < false", "", ""},
      {"-\"s\"", "", ""},
      // Operators outside the folded set.
      {"1 << 3", "", ""},
      {"7 </ 2", "", ""},
      {"6 & 3", "", ""},
  };
  for (const Row& r : rows) {
    std::optional<value::Value> v = Folded(r.expression);
    if (*r.type == '\0') {
      // The message dereferences v, which is fine because gtest evaluates it only when the check
      // fails, and then v holds a value.
      EXPECT_FALSE(v.has_value()) << r.expression << " folded to " << v->Inspect();
      continue;
    }
    // Must end the test on failure, since the checks below dereference v.
    ASSERT_TRUE(v.has_value()) << r.expression;
    EXPECT_EQ(v->Type(), r.type) << r.expression;
    EXPECT_EQ(v->Inspect(), r.printed) << r.expression;
  }
}

TEST(FoldingTest, OnlyOperatorsOverLiteralsFold) {
  // The outer addition has a non-literal right operand; only 2 * 3 folds.
  EXPECT_EQ(FunctionListing("x := 1 + 2 * 3", "main"),
            "0000 LOAD_CONST 0 (1)\n"
            "0001 LOAD_CONST 1 (6)\n"
            "0002 ADD\n"
            "0003 STORE_GLOBAL 0 (x)\n"
            "0004 HALT\n");
  // Both operands are loaded and DIV is kept, leaving the division to fail when the program runs.
  EXPECT_EQ(FunctionListing("x := 10 / 0", "main"),
            "0000 LOAD_CONST 0 (10)\n"
            "0001 LOAD_CONST 1 (0)\n"
            "0002 DIV\n"
            "0003 STORE_GLOBAL 0 (x)\n"
            "0004 HALT\n");
}

TEST(ConstantPoolTest, SharingRules) {
  auto module = CompileSource(
      "a := 42\nb := 42\nc := None\nd := None\ne := 1\nf := 1.0\ng := true\nh := \"s\"\n"
      "i := \"s\"\nj := true");
  ASSERT_TRUE(module.has_value());
  std::vector<std::string> pool;
  // The type is put in front because 1 and 1.0 both print as 1 and would look like one shared
  // entry.
  for (const value::Value& c : module->Constants())
    pool.push_back(std::string(c.Type()) + ":" + c.Inspect());
  // Ten assignments give seven entries: the repeated 42, true and "s" are shared, None gets an
  // entry each time, and 1 and 1.0 stay apart because their types differ.
  EXPECT_EQ(pool, (std::vector<std::string>{"INTEGER:42", "NULL:None", "NULL:None", "INTEGER:1",
                                            "FLOAT64:1", "BOOLEAN:true", "STRING:s"}));
}

TEST(ConstantPoolTest, ZeroAndNegativeZeroStayApart) {
  auto module = CompileSource("a := 0.0\nb := -0.0\nc := -0.0\nd := 0.0");
  ASSERT_TRUE(module.has_value());
  const Instructions& code = module->MainFunction->instructions;
  // Each assignment is a load followed by a store, so the loads sit at the even indices 0, 2, 4
  // and 6.
  auto loaded = [&](size_t i) {
    return module->Constants()[static_cast<size_t>(code[i].Operand)].asFloat();
  };
  // The sign bit is tested because 0.0 == -0.0 holds in C++, so comparing values would miss a
  // mix-up of the two.
  EXPECT_FALSE(std::signbit(loaded(0)));
  EXPECT_TRUE(std::signbit(loaded(2)));
  EXPECT_TRUE(std::signbit(loaded(4)));
  EXPECT_FALSE(std::signbit(loaded(6)));
  // Each of the two zeros is used twice, so equal signs are still shared.
  EXPECT_EQ(module->Constants().size(), 2u);
}

TEST(ConstantPoolTest, FunctionsAndErrorsAreNeverShared) {
  auto module = CompileSource(
      "f := function() { return 1 }\ng := function() { return 1 }\n"
      "x := match v { 1 => 2 }\ny := match v { 1 => 2 }");
  ASSERT_TRUE(module.has_value());
  int functions = 0, errors = 0;
  for (const value::Value& c : module->Constants()) {
    // The booleans add 0 or 1 to the counts. Sharing would leave one function and one error, since
    // the two literals and the two matches are written alike.
    functions += c.as<CompiledFunction>() != nullptr;
    errors += c.isError();
  }
  EXPECT_EQ(functions, 2);
  EXPECT_EQ(errors, 2);
}

TEST(ConstantPoolTest, NamesAreSharedAndKeepFirstUseOrder) {
  auto module = CompileSource("b := 1\na := b\nb = a");
  ASSERT_TRUE(module.has_value());
  // The third statement adds no entry, as both of its names are already in the list.
  EXPECT_EQ(module->Names(), (std::vector<std::string>{"b", "a"}));
}

TEST(ConstantPoolTest, LargeProgramsKeepOneEntryPerValue) {
  // 10,000 lines, each constant used twice; compiles quickly and shares every repeated value.
  std::string source;
  // Every line uses its own number twice, giving 10,000 constants. The targets cycle through v0 to
  // v99, which with x makes 101 names.
  for (int i = 0; i < 10000; ++i)
    source += "v" + std::to_string(i % 100) + " := " + std::to_string(i) + " + " +
              std::to_string(i) + " * x\n";
  auto module = CompileSource(source);
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->Constants().size(), 10000u);
  EXPECT_EQ(module->Names().size(), 101u);
}

}  // namespace
}  // namespace morvith::bytecode::testing
