// Compatibility between type names and the common type of a list.
#include "check/types.h"

#include <gtest/gtest.h>

namespace morvith::check {
namespace {

// One question to IsCompatible: whether a value of type actual fits where expected is wanted. The
// order matters: any accepts int, but int does not accept any.
struct CompatCase {
  const char* expected;
  const char* actual;
  bool compatible;
};

TEST(IsCompatibleTest, Table) {
  // Sized numbers widen one way: float32 takes int16 but not int, and int8 refuses int16, while
  // int and float64 accept each other. Capitalised names count as structs, so Point and struct
  // match both ways and point and struct do not. Typed arrays match across element types, as int[]
  // takes string[], but two maps with different value types do not.
  const std::vector<CompatCase> cases = {
      {"int", "int", true},
      {"int", "any", false},
      {"any", "int", true},
      {"error", "any", true},
      {"error", "null", true},
      {"string", "null", false},
      {"Point", "Circle", true},
      {"Circle", "Point", true},
      {"struct", "Point", true},
      {"Point", "struct", true},
      {"struct", "point", false},
      {"point", "struct", false},
      {"pkg.Shape", "struct", true},
      {"int[]", "string[]", true},
      {"array", "float64[]", true},
      {"map[string]int", "map", true},
      {"map", "map[string]int", true},
      {"map[string]int", "map[string]string", false},
      {"float64", "int", true},
      {"int", "float64", true},
      {"uint64", "uint8", true},
      {"int64", "int32", true},
      {"float32", "int16", true},
      {"float32", "int", false},
      {"int", "uint8", false},
      {"int8", "int16", false},
      {"unknown", "unknown", true},
      {"int", "unknown", false},
      {"any", "unknown", true},
      {"function", "function(int)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCompatible(c.expected, c.actual), c.compatible) << c.expected << " <- " << c.actual;
  }
}

TEST(FindCommonTypeTest, Table) {
  struct Case {
    std::vector<ObjectType> types;
    ObjectType common;
  };
  // Order matters here as well: int then any gives int, any then int gives any. Int and float64
  // give float64 either way, but int8 and float32 keep whichever comes first. Types that do not
  // fit together, such as int and string, fall back to array.
  const std::vector<Case> cases = {
      {{"int"}, "int"},
      {{"int", "float64"}, "float64"},
      {{"float64", "int"}, "float64"},
      {{"int", "string"}, "array"},
      {{"int", "any"}, "int"},
      {{"any", "int"}, "any"},
      {{"struct", "struct"}, "struct"},
      {{"int8", "float32"}, "int8"},
      {{"float32", "int8"}, "float32"},
      {{"int", "int", "string"}, "array"},
      {{"unknown", "int"}, "array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findCommonType(c.types), c.common) << ::testing::PrintToString(c.types);
  }
}

// The names are judged by their form, and a shared prefix is not enough: mapping is no map and
// functional is no function. A map whose value type is a qualified name such as a.b still counts
// as a user-defined struct type.
TEST(TypeGroupsTest, ClassifiesNames) {
  EXPECT_TRUE(isUserDefinedStructType("map[string]a.b"));
  EXPECT_FALSE(isUserDefinedStructType(""));
  EXPECT_TRUE(isMapType("map[string]int"));
  EXPECT_FALSE(isMapType("mapping"));
  EXPECT_TRUE(isFunctionType("function(int) string"));
  EXPECT_FALSE(isFunctionType("functional"));
  EXPECT_EQ(typedArrayElementType("float64[]"), "float64");
  EXPECT_EQ(typedArrayElementType("array"), "");
  // There is no typed array name for float32 here; it falls back to the plain array.
  EXPECT_EQ(arrayTypeFor("float32"), "array");
  EXPECT_TRUE(isIntegerType("uintptr"));
  EXPECT_FALSE(isIntegerType("float32"));
}

// The hint depends on both types: a wanted string gets one when the value is an int, but none when
// it is a float64.
TEST(MismatchSuggestionTest, Table) {
  EXPECT_EQ(mismatchSuggestion("string", "int"), "use string literal or string conversion");
  EXPECT_EQ(mismatchSuggestion("int", "string"), "use integer literal or convert string to int");
  EXPECT_EQ(mismatchSuggestion("bool", "any"), "use boolean literal (true/false)");
  EXPECT_EQ(mismatchSuggestion("string", "float64"), "");
}

}  // namespace
}  // namespace morvith::check
