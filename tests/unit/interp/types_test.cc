// Declared type names against value type names, the suggestions, equality and hash keys.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "interp/map.h"
#include "interp/types.h"
#include "unit/interp/interp_support.h"

namespace morvith::interp::testing {
namespace {

TEST(TypesTest, Compatibility) {
  struct Case {
    std::string declared, actual;
    bool ok;
  };
  // Compatibility depends on direction: a float64 declaration takes an INTEGER, but an int
  // declaration refuses a FLOAT64. Struct names match loosely: Point and STRUCT are accepted in
  // both orders, and a.Point passes for b.Point. An error may also be NULL.
  const std::vector<Case> cases = {
      {"any", "MAP", true},         {"int", "INTEGER", true},      {"int64", "INTEGER", true},
      {"int", "FLOAT64", false},    {"float64", "INTEGER", true},  {"float32", "FLOAT64", true},
      {"uint", "INTEGER", false},   {"string", "STRING", true},    {"bool", "BOOLEAN", true},
      {"array", "ARRAY", true},     {"function", "FUNCTION", true}, {"function(int) int", "FUNCTION", true},
      {"function", "BUILTIN", false}, {"Point", "STRUCT", true},   {"pkg.Point", "STRUCT", true},
      {"STRUCT", "Point", true},    {"a.Point", "b.Point", true},  {"map[string]int", "MAP", true},
      {"map[string]int", "ARRAY", false}, {"error", "ERROR_VALUE", true}, {"error", "NULL", true},
      {"error", "STRING", false},   {"INTEGER", "any", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTypeCompatible(c.declared, c.actual), c.ok) << c.declared << " / " << c.actual;
  }
  EXPECT_EQ(NormalizeTypeName("INTEGER"), "int");
  EXPECT_EQ(NormalizeTypeName("int64"), "int");
  // Matching is by exact spelling: INT64 and Int come back unchanged instead of being folded to
  // int.
  EXPECT_EQ(NormalizeTypeName("INT64"), "INT64");
  EXPECT_EQ(NormalizeTypeName("Int"), "Int");
}

TEST(TypesTest, Suggestions) {
  EXPECT_EQ(GetTypeMismatchSuggestion("string", "INTEGER", Value::Integer(5)),
            "\n  suggestion: use string conversion or string literal instead of 5");
  EXPECT_EQ(GetTypeMismatchSuggestion("string", "BOOLEAN", Value()),
            "\n  suggestion: use string literal like \"true\" or \"false\"");
  EXPECT_EQ(GetTypeMismatchSuggestion("bool", "STRING", value::MakeString("yes")),
            "\n  suggestion: use boolean literal (true/false) instead of \"yes\"");
  EXPECT_EQ(GetTypeMismatchSuggestion("array", "STRING", Value()),
            "\n  suggestion: use array literal like [1, 2, 3] or []");
  EXPECT_EQ(GetTypeMismatchSuggestion("string", "ARRAY", Value()),
            "\n  suggestion: access array element with [index] or use array methods");
  // A pair without advice gives an empty string; the other texts begin with their own line break,
  // so they can be appended to an error message.
  EXPECT_EQ(GetTypeMismatchSuggestion("MAP", "STRING", Value()), "");
}

TEST(TypesTest, Equality) {
  EXPECT_FALSE(IsEqual(Value::Integer(1), Value::Float(1)));
  EXPECT_TRUE(IsEqual(value::MakeString("a"), value::MakeString("a")));
  EXPECT_TRUE(IsEqual(Value(), Value()));
  EXPECT_TRUE(IsEqual(Value::Float(1.5), Value::Float(1.5)));
  // Arrays do not compare equal even to themselves: the same Value stands on both sides here.
  Value a = value::MakeArray({});
  EXPECT_FALSE(IsEqual(a, a));
}

TEST(TypesTest, ZeroValuesOfStructTypes) {
  EXPECT_EQ(Show("type In struct { n int\n s string }\ntype Out struct { inner In\n f float64 }\n"
                "var o Out\no"),
            "Out{inner: In{n: 0, s: }, f: 0}");
  // A type that leads back to itself ends with None for the repeated type.
  EXPECT_EQ(Show("type Node struct { next Node\n v int }\nvar n Node\nn"),
            "Node{next: None, v: 0}");
  EXPECT_EQ(Show("var x INTEGER\nx"), "None");
}

TEST(TypesTest, HashKeys) {
  auto key = [](const Value& v) {
    std::optional<HashKey> k = HashKeyOf(v);
    return k ? std::string(k->Type) + ":" + std::to_string(k->Value) : std::string("none");
  };
  // Key numbers are unsigned 64-bit, so -1 wraps to 2^64 - 1. Floats are first cut toward zero:
  // 1.5 gives 1, and -1.5 gives -1, which wraps the same way.
  EXPECT_EQ(key(Value::Integer(-1)), "INTEGER:18446744073709551615");
  EXPECT_EQ(key(Value::Float(1.5)), "FLOAT64:1");
  EXPECT_EQ(key(Value::Float(-1.5)), "FLOAT64:18446744073709551615");
  // 1e300 does not fit a 64-bit integer, and a plain C++ cast of it is undefined, so the expected
  // result is pinned to 2^63.
  EXPECT_EQ(key(Value::Float(1e300)), "FLOAT64:9223372036854775808");
  EXPECT_EQ(key(Value::Boolean(true)), "BOOLEAN:1");
  EXPECT_EQ(key(value::MakeString("")), "STRING:14695981039346656037");
  EXPECT_EQ(key(value::MakeArray({Value()})), "ARRAY:0");
  EXPECT_EQ(key(Value()), "none");
  // Both arrays spell 1, 2, 3 when their elements are run together; the key must keep the element
  // boundaries.
  EXPECT_NE(key(value::MakeArray({Value::Integer(1), Value::Integer(23)})),
            key(value::MakeArray({Value::Integer(12), Value::Integer(3)})));
}

// Float keys share their key number with every float of the same integer part; their buckets
// must still spread, while equal keys (0 and -0, any two NaNs) keep one bucket.
TEST(TypesTest, FloatKeysSpreadOverBuckets) {
  auto bucket = [](double f) { return BucketHash(Value::Float(f), *HashKeyOf(Value::Float(f))); };
  std::set<uint64_t> low;
  // The values run from 0 to 0.39999, so they share key number 0 and the spread must come from
  // BucketHash. Evenly random low 16 bits would give about 29,900 distinct values out of 65,536,
  // which leaves room above the limit of 20,000.
  for (int j = 0; j < 40000; ++j) low.insert(bucket(j * 1e-5) & 0xffff);
  EXPECT_GT(low.size(), 20000u);
  EXPECT_EQ(bucket(0.0), bucket(-0.0));
  EXPECT_EQ(bucket(std::nan("1")), bucket(-std::nan("2")));
  Map m;
  // These thousand keys also share key number 0, so the map has to tell them apart by value. Key 0
  // was stored as positive zero and must be found through -0.0.
  for (int j = 0; j < 1000; ++j) m.Set(Value::Float(j * 1e-3), Value::Integer(j));
  Value out;
  ASSERT_TRUE(m.Get(Value::Float(-0.0), out));
  EXPECT_EQ(out.asInteger(), 0);
  EXPECT_EQ(m.Size(), 1000u);
}

}  // namespace
}  // namespace morvith::interp::testing
