#include "base/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvith::base {
namespace {

// Records as [a|b][c], or "!" and the fault.
std::string read(std::string_view text, const CsvReadOptions& options = {}) {
  auto records = CsvReadAll(text, options);
  if (!records) return "!" + records.error();
  std::string out;
  for (const CsvRecord& r : *records) {
    out += '[';
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i];
    out += ']';
  }
  return out;
}

TEST(Csv, ReadsRfc4180Records) {
  struct Row {
    std::string_view in, want;
  };
  const Row rows[] = {
      {"", ""},
      {"a,b\n1,2\n", "[a|b][1|2]"},
      {"a,b\r\n1,2", "[a|b][1|2]"},      // CRLF, last line without a line end
      {"a,b\n\n\n1,2\n", "[a|b][1|2]"},  // empty lines skipped
      {"\"a,\"\"b\"\"\nc\",d\n", "[a,\"b\"\nc|d]"},
      {"\"x\r\ny\",z\r\n", "[x\ny|z]"},  // CRLF inside quotes folds too
      {" a, b\n", "[ a| b]"},            // leading blanks belong to the field
      {",\n", "[|]"},
      {"\"\"\n", "[]"},
      {"a\rb,c\n", "[a\rb|c]"},  // a lone CR is data
      {"x,y\r", "[x|y]"},        // a CR ending the input is dropped
  };
  for (const Row& r : rows) EXPECT_EQ(read(r.in), r.want) << r.in;
}

TEST(Csv, ReportsFaultsWithTheirLine) {
  struct Row {
    std::string_view in, want;
  };
  const Row rows[] = {
      {"a,b\n1,2,3\n", "!record on line 2: wrong number of fields"},
      {"a,b\n\n1\n", "!record on line 3: wrong number of fields"},
      {"a,b\"c\n", "!parse error on line 1, column 4: bare \" in non-quoted field"},
      {"\"ab\"c,d\n", "!parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"x\n\"a\nb\"c\n",
       "!record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted "
       "field"},
      {"\"abc", "!parse error on line 1, column 5: extraneous or missing \" in quoted field"},
  };
  for (const Row& r : rows) EXPECT_EQ(read(r.in), r.want) << r.in;
}

TEST(Csv, Options) {
  CsvReadOptions semicolon{';'};
  EXPECT_EQ(read("a;b\n", semicolon), "[a|b]");
  CsvReadOptions comments{',', '#'};
  EXPECT_EQ(read("#skip,me,too\na,b\n", comments), "[a|b]");
  CsvReadOptions any{',', 0, -1};
  EXPECT_EQ(read("a\nb,c\n", any), "[a][b|c]");
  CsvReadOptions two{',', 0, 2};
  EXPECT_EQ(read("a,b,c\n", two), "!record on line 1: wrong number of fields");
  // A separator above ASCII is matched as its UTF-8 form.
  CsvReadOptions high{U'\u00e9'};
  EXPECT_EQ(read("a\u00e9b\n", high), "[a|b]");
  for (CsvReadOptions bad : {CsvReadOptions{'"'}, CsvReadOptions{0}, CsvReadOptions{'\n'},
                             CsvReadOptions{',', ','}, CsvReadOptions{',', '\r'}}) {
    // Refused before any input is read, so also for an empty text.
    EXPECT_EQ(read("", bad), "!csv: invalid field or comment delimiter");
  }
}

TEST(Csv, WriterQuotesOnlyWhereNeeded) {
  std::string out;
  std::vector<std::string_view> first = {"a", "b c", ""};
  std::vector<std::string_view> second = {"x,y", "q\"r", " lead", "\\.", "line\nbreak", "cr\r"};
  CsvWriteRecord(out, first);
  CsvWriteRecord(out, second);
  CsvWriteRecord(out, {});
  EXPECT_EQ(out,
            "a,b c,\n"
            "\"x,y\",\"q\"\"r\",\" lead\",\"\\.\",\"line\nbreak\",\"cr\r\"\n"
            "\n");
  // What the writer writes reads back as the same fields (the empty record aside).
  EXPECT_EQ(read(out, CsvReadOptions{',', 0, -1}), "[a|b c|][x,y|q\"r| lead|\\.|line\nbreak|cr\r]");
}

}  // namespace
}  // namespace morvith::base
