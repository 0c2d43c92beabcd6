// The printed form of a finding.
#include "check/type_error.h"

#include <gtest/gtest.h>

namespace morvith::check {
namespace {

TEST(TypeErrorTest, PrintedForm) {
  const auto file = syntax::InternFilename("main.mrv");
  // The rows fill TypeError by position: message, {line, column, file}, expected, actual,
  // suggestion. Swapping two of its string members would still compile but change what the rows
  // mean.
  struct Case {
    TypeError error;
    std::string printed;
  };
  // The "(expected …, got …)" part needs both strings: "int" alone or "string" alone prints
  // neither. With no file the whole position goes, so 4:2 is not printed.
  const std::vector<Case> cases = {
      {{"variable 'x' type mismatch",
        {3, 5, file},
        "int",
        "string",
        "use integer literal or convert string to int"},
       "main.mrv:3:5: type error: variable 'x' type mismatch (expected int, got string)\n"
       "  suggestion: use integer literal or convert string to int"},
      {{"undefined variable: y", {4, 2, {}}, "", "", ""}, "type error: undefined variable: y"},
      {{"unary minus on non-numeric type", {1, 1, file}, "", "string", ""},
       "main.mrv:1:1: type error: unary minus on non-numeric type"},
      {{"x", {1, 1, file}, "int", "", ""}, "main.mrv:1:1: type error: x"},
      {{"WARNING: match arms return incompatible types", {2, 9, file}, "", "", ""},
       "main.mrv:2:9: type error: WARNING: match arms return incompatible types"},
  };
  // Exact comparison also pins the suggestion's two-space indent and the absence of a final
  // newline.
  for (const auto& c : cases) EXPECT_EQ(c.error.Error(), c.printed);
}

}  // namespace
}  // namespace morvith::check
