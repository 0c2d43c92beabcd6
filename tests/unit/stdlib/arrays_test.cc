/*
 * Calls the array functions by name and compares their answers, printed with type names, against
 * expected text. Nearly all rows pass through call and Typed, so a tuple reads like "(INTEGER 2,
 * NULL None)". A successful answer ends in a null, while a misuse or failure answers a null
 * followed by an error value. The tests also hold the functions to leaving their argument
 * unchanged, and the last one fixes the names, order and help text of the module record.
 */
#include "stdlib/modules/arrays/arrays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace morvith::stdlib::modules::arrays {
namespace {

using namespace test_support;

// Ties CallModule to this module and so gives ExpectRows a plain function to call. The arguments
// arrive by value and are moved on, which leaves a caller's own vector intact.
Value call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Typed is the printer here because the type names matter: the integer 1 and the float 1 both
// print as 1 and could not be told apart without them.
void runRows(const std::vector<Row>& rows) { ExpectRows(rows, call, Typed); }

TEST(ArraysTest, QueriesUseTypeAndPrintedForm) {
  // Two values match when both type and printed text agree. So 2.0 is not found in [1, 2], a
  // nested [1, 2] is found by its text, and -0.0 does not match 0.0. In the second index row the
  // float at position 1 is passed over and the first of two equal integers gives 2; an absent
  // value gives -1. The memory rows hold exact numbers, so a change to the estimate has to be
  // matched here.
  runRows({
      {"length", {A({})}, "(INTEGER 0, NULL None)"},
      {"length", {A({I(1), S("a")})}, "(INTEGER 2, NULL None)"},
      {"contains", {A({}), I(1)}, "(BOOLEAN false, NULL None)"},
      {"contains", {A({I(1), I(2)}), F(2.0)}, "(BOOLEAN false, NULL None)"},
      {"contains", {A({I(1), I(2)}), S("2")}, "(BOOLEAN false, NULL None)"},
      {"contains", {A({A({I(1), I(2)})}), A({I(1), I(2)})}, "(BOOLEAN true, NULL None)"},
      {"contains", {A({S("x")}), value::MakeErrorValue("x")}, "(BOOLEAN false, NULL None)"},
      {"contains", {A({N}), N}, "(BOOLEAN true, NULL None)"},
      {"index", {A({}), I(1)}, "(INTEGER -1, NULL None)"},
      {"index", {A({I(5), F(1), I(1), I(1)}), I(1)}, "(INTEGER 2, NULL None)"},
      {"index", {A({F(-0.0)}), F(0.0)}, "(INTEGER -1, NULL None)"},
      {"equal", {A({}), A({})}, "(BOOLEAN true, NULL None)"},
      {"equal", {A({I(1)}), A({I(1), I(2)})}, "(BOOLEAN false, NULL None)"},
      {"equal", {A({I(1), S("a")}), A({I(1), S("a")})}, "(BOOLEAN true, NULL None)"},
      {"equal", {A({I(1)}), A({F(1)})}, "(BOOLEAN false, NULL None)"},
      {"tostring", {A({I(1), S("a"), B(true)})}, "(STRING [1, a, true], NULL None)"},
      {"memory", {A({})}, "(INTEGER 48, NULL None)"},
      {"memory", {A({I(1), S("ab"), B(true), F(2.5)})}, "(INTEGER 123, NULL None)"},
      {"memory", {A({A({}), N})}, "(INTEGER 128, NULL None)"},
  });
}

TEST(ArraysTest, BuildersAnswerNewArraysAndLeaveTheArgument) {
  Value src = A({I(1), I(2), I(3)});
  // All rows but one use the same src, so a function that wrote into it would also upset the rows
  // after it. For push the index may equal the length: 3 appends to three elements, 0 puts the
  // value in front, and 1 moves the later elements up. pop is the one that answers three values,
  // the shortened array, the removed element and the null.
  runRows({
      {"push", {src, I(9)}, "(ARRAY [1, 2, 3, 9], NULL None)"},
      {"push", {src, I(9), I(1)}, "(ARRAY [1, 9, 2, 3], NULL None)"},
      {"push", {src, I(9), I(3)}, "(ARRAY [1, 2, 3, 9], NULL None)"},
      {"push", {src, I(9), I(0)}, "(ARRAY [9, 1, 2, 3], NULL None)"},
      {"delete", {src, I(0)}, "(ARRAY [2, 3], NULL None)"},
      {"delete", {src, I(2)}, "(ARRAY [1, 2], NULL None)"},
      {"replace", {src, I(1), S("x")}, "(ARRAY [1, x, 3], NULL None)"},
      {"pop", {src, I(1)}, "(ARRAY [1, 3], INTEGER 2, NULL None)"},
      {"pop", {A({I(7)}), I(0)}, "(ARRAY [], INTEGER 7, NULL None)"},
      {"copy", {src}, "(ARRAY [1, 2, 3], NULL None)"},
      {"clear", {src}, "(ARRAY [], NULL None)"},
  });
  EXPECT_EQ(src.Inspect(), "[1, 2, 3]");

  // Answers are new arrays that share the element objects.
  Value inner = A({I(1)});
  Value outer = A({inner});
  // The answer of call is a temporary that ends with this statement, so the first element is kept
  // as a Value and not as a reference.
  Value copied = (*call("copy", {outer}).as<value::Tuple>())[0];
  // These compare object identity, not content. The outer array must be a new object while the
  // inner one stays the same, so a copy that also duplicated nested arrays would fail.
  EXPECT_NE(copied.asObject(), outer.asObject());
  EXPECT_EQ(copied.as<value::Array>()->Elements()[0].asObject(), inner.asObject());
}

TEST(ArraysTest, JsonText) {
  runRows({
      {"tojson", {A({})}, "(STRING [], NULL None)"},
      {"tojson", {A({I(1), F(2.5), B(true), N})}, "(STRING [1,2.5,true,null], NULL None)"},
      {"tojson",
       {A({F(1.0), F(1e21), F(1e-7), F(0.000001)})},
       "(STRING [1,1e+21,1e-7,0.000001], NULL None)"},
      {"tojson", {A({A({I(1), I(2)})})}, "(STRING [\"[1, 2]\"], NULL None)"},
      {"tojson",
       {A({S("<a&b>\"\n"), S("\xff"), S("\u2028")})},
       "(STRING [\"\\u003ca\\u0026b\\u003e\\\"\\n\",\"\\ufffd\",\"\\u2028\"], NULL None)"},
      {"tojson",
       {A({I(std::numeric_limits<int64_t>::min())})},
       "(STRING [-9223372036854775808], NULL None)"},
  });
  // JSON has no NaN, so one such element fails the whole call and no partial text comes back for
  // the valid 1 before it.
  Value r = call("tojson", {A({I(1), F(std::numeric_limits<double>::quiet_NaN())})});
  const auto& t = *r.as<value::Tuple>();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].isNull());
  EXPECT_EQ(t[1].Type(), "ERROR_VALUE");
  // rfind with position 0 matches only at the start, so the prefix is fixed while the reason after
  // it may vary.
  EXPECT_EQ(t[1].Inspect().rfind("arrays.tojson failed: ", 0), 0u) << t[1].Inspect();
}

TEST(ArraysTest, SortIntegersOnly) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // Order words are matched exactly, so "ASC" is refused, and a bad word is refused even for an
  // empty array. The large values arrive in descending order: as doubles, 2^53 and 2^53 + 1 are
  // equal, so a comparison through double could leave them swapped. An array of strings alone gets
  // the "integer arrays only" message, whereas a mixed one names the index and type of the first
  // element that differs.
  runRows({
      {"sort", {A({I(3), I(1), I(2)}), S("asc")}, "(ARRAY [1, 2, 3], NULL None)"},
      {"sort", {A({I(3), I(1), I(2)}), S("ascending")}, "(ARRAY [1, 2, 3], NULL None)"},
      {"sort", {A({I(3), I(1), I(2)}), S("descending")}, "(ARRAY [3, 2, 1], NULL None)"},
      {"sort", {A({I(1), I(3), I(2)}), S("desc")}, "(ARRAY [3, 2, 1], NULL None)"},
      {"sort", {A({}), S("asc")}, "(ARRAY [], NULL None)"},
      // Neighbours of 2^53 differ only beyond double precision.
      {"sort",
       {A({I(kMax), I(kMax - 1), I((int64_t{1} << 53) + 1), I(int64_t{1} << 53)}), S("asc")},
       "(ARRAY [9007199254740992, 9007199254740993, 9223372036854775806, 9223372036854775807], "
       "NULL None)"},
      {"sort",
       {A({}), S("up")},
       "(NULL None, ERROR_VALUE unsupported sort type: up. Use 'asc' or "
       "'desc')"},
      {"sort",
       {A({I(1)}), S("ASC")},
       "(NULL None, ERROR_VALUE unsupported sort type: ASC. Use "
       "'asc' or 'desc')"},
      {"sort",
       {A({S("b"), S("a")}), S("asc")},
       "(NULL None, ERROR_VALUE arrays.sort currently supports integer arrays only, got array "
       "with STRING elements)"},
      // The element test runs before the order word is read.
      {"sort",
       {A({I(3), S("a")}), S("up")},
       "(NULL None, ERROR_VALUE arrays.sort cannot sort mixed arrays: element at index 1 is "
       "STRING, expected INTEGER)"},
  });
}

TEST(ArraysTest, MisuseMessages) {
  Value arr = A({I(1), I(2), I(3)});
  // Wraps a bare message in the printed form of a misuse answer, so the table needs to hold only
  // the message text.
  auto fail = [](std::string_view msg) {
    return "(NULL None, ERROR_VALUE " + std::string(msg) + ")";
  };
  struct Case {
    std::string_view fn;
    std::vector<Value> args;
    std::string_view message;
  };
  // Where several arguments are wrong the first is reported, as in the equal row with two strings.
  // For push on three elements index 4 is the first one refused, while delete already refuses 3.
  // An empty array has no valid index, so pop at 0 fails there.
  std::vector<Case> cases = {
      {"length", {}, "arrays.length requires exactly one argument"},
      {"length", {S("x")}, "argument to arrays.length must be ARRAY, got STRING"},
      {"clear", {I(1)}, "argument to arrays.clear must be ARRAY, got INTEGER"},
      {"contains", {arr}, "arrays.contains requires exactly two arguments"},
      {"contains", {N, I(1)}, "first argument to arrays.contains must be ARRAY, got NULL"},
      {"push", {arr}, "arrays.push requires 2 or 3 arguments"},
      {"push", {arr, I(1), I(2), I(3)}, "arrays.push requires 2 or 3 arguments"},
      {"push", {S("a"), I(1)}, "first argument to arrays.push must be ARRAY, got STRING"},
      {"push", {arr, I(9), F(1)}, "third argument to arrays.push must be INTEGER, got FLOAT64"},
      {"push", {arr, I(9), I(4)}, "index 4 out of bounds for array of length 3"},
      {"push", {arr, I(9), I(-1)}, "index -1 out of bounds for array of length 3"},
      {"tostring", {B(true)}, "argument to arrays.tostring must be ARRAY, got BOOLEAN"},
      {"index", {arr, I(1), I(2)}, "arrays.index requires exactly two arguments"},
      {"index", {I(1), I(1)}, "first argument to arrays.index must be ARRAY, got INTEGER"},
      {"delete", {arr, S("0")}, "second argument to arrays.delete must be INTEGER, got STRING"},
      {"delete", {arr, I(3)}, "index 3 out of bounds for array of length 3"},
      {"replace", {arr, I(0)}, "arrays.replace requires exactly three arguments"},
      {"replace", {N, I(0), I(1)}, "first argument to arrays.replace must be ARRAY, got NULL"},
      {"replace", {arr, I(-1), I(1)}, "index -1 out of bounds for array of length 3"},
      {"pop", {A({}), I(0)}, "index 0 out of bounds for array of length 0"},
      {"pop", {arr, F(0)}, "second argument to arrays.pop must be INTEGER, got FLOAT64"},
      {"copy", {}, "arrays.copy requires exactly one argument"},
      {"equal", {arr, S("x")}, "second argument to arrays.equal must be ARRAY, got STRING"},
      {"equal", {S("x"), S("y")}, "first argument to arrays.equal must be ARRAY, got STRING"},
      {"memory", {I(1)}, "argument to arrays.memory must be ARRAY, got INTEGER"},
      {"tojson", {arr, arr}, "arrays.tojson requires exactly one argument"},
      {"sort", {arr}, "arrays.sort requires exactly two arguments (array, order)"},
      {"sort", {S("x"), S("asc")}, "first argument to arrays.sort must be ARRAY, got STRING"},
      {"sort", {arr, I(1)}, "second argument to arrays.sort must be STRING (order), got INTEGER"},
  };
  for (const Case& c : cases) EXPECT_EQ(Typed(call(c.fn, c.args)), fail(c.message)) << c.fn;
  // None of the refused calls may have changed the array that most of them were given.
  EXPECT_EQ(arr.Inspect(), "[1, 2, 3]");
}

TEST(ArraysTest, ModuleRecord) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "arrays");
  std::vector<std::string> names;
  for (const auto& [name, fn] : m.Functions().entries()) {
    names.push_back(name);
    EXPECT_EQ(fn->Name(), name);
    // Each help text has to open with the function's own name and a space.
    EXPECT_EQ(fn->Doc().rfind(name + " ", 0), 0u) << name;
  }
  // The comparison covers order as well as names, so a function that is added, removed or moved
  // needs a change here.
  EXPECT_EQ(names, (std::vector<std::string>{"length", "clear", "contains", "push", "tostring",
                                             "index", "delete", "replace", "pop", "copy", "equal",
                                             "memory", "tojson", "sort"}));
  // push has an optional index, and its help must show both forms, one per line with this exact
  // indentation.
  EXPECT_NE(m.Functions().Find("push")->Doc().find(
                "Syntax:\n  arrays.push(array array, value any) (array, error)\n  "
                "arrays.push(array array, value any, index int) (array, error)"),
            std::string::npos);
}

}  // namespace
}  // namespace morvith::stdlib::modules::arrays
