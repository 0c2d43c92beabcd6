/*
 * Checks the encoding module's CSV and txtar functions by calling them by name and comparing the
 * printed result tuple with an expected text. A row gives the function, its arguments and that
 * text, and ExpectRows runs the table. Success puts the value in the first slot and None in the
 * second; failure does the reverse. Both tests end with a read of text the writer produces, so a
 * change to either direction must keep the two in step.
 */
#include <gtest/gtest.h>

#include <string>

#include "encoding_test_support.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using namespace test_support;

// Keys are full Values and not strings, so that a row can also pass a key of the wrong kind, such
// as I(1), and see it ignored.
Value Options(std::vector<std::pair<Value, Value>> entries) {
  auto m = value::Map::NewMap();
  for (auto& [k, v] : entries) m->Set(k, v);
  return Value(std::move(m));
}

TEST(EncodingCsv, ReadParseAndWrite) {
  // Only the first character of the delimiter counts: with ";x", the input "a;b" still splits into
  // two cells.
  Value semicolon = Options({{S("delimiter"), S(";x")}});
  std::vector<Row> rows = {
      {"CSVReadAll", {S("a,b\n1,2\n")}, "([[\"a\", \"b\"], [\"1\", \"2\"]], None)"},
      {"CSVReadAll", {S("\"x,\"\"y\"\"\nz\", b\n")}, "([[\"x,\\\"y\\\"\\nz\", \" b\"]], None)"},
      {"CSVReadAll", {S("")}, "([], None)"},
      {"CSVReadAll",
       {S("a,b\n1,2,3\n")},
       "(None, !csv read failed: record on line 2: wrong number of fields)"},
      {"CSVParse", {S("a;b"), semicolon}, "([[\"a\", \"b\"]], None)"},
      {"CSVParse", {S("#c\na,b"), Options({{S("comment"), S("#")}})}, "([[\"a\", \"b\"]], None)"},
      {"CSVParse",
       {S("a\nb,c"), Options({{S("fields_per_record"), I(-1)}})},
       "([[\"a\"], [\"b\", \"c\"]], None)"},
      {"CSVParse",
       {S("a,b,c"), Options({{S("fields_per_record"), I(2)}})},
       "(None, !csv parse failed: record on line 1: wrong number of fields)"},
      {"CSVParse",
       {S("a,b"), Options({{S("delimiter"), S("\"")}})},
       "(None, !csv parse failed: csv: invalid field or comment delimiter)"},
      // Options of the wrong type, empty options and unknown keys leave the defaults.
      {"CSVParse",
       {S("a,b"), Options({{S("delimiter"), S("")},
                           {S("comment"), I(35)},
                           {I(1), S(";")},
                           {S("other"), S(";")}})},
       "([[\"a\", \"b\"]], None)"},
      {"CSVWriteAll",
       {A({A({S("a"), S("b c")}), A({S("x,y"), S("q\"r")}), A({S("")}), A({})})},
       "(\"a,b c\\n\\\"x,y\\\",\\\"q\\\"\\\"r\\\"\\n\\n\\n\", None)"},
      {"CSVWriteAll", {A({})}, "(\"\", None)"},
      {"CSVWriteAll", {A({A({S("a")}), S("b")})}, "(None, !each row must be array)"},
      {"CSVWriteAll", {A({A({S("a"), I(1)})})}, "(None, !csv cell must be string)"},
  };
  ExpectRows(rows, Call, Show);
  // What the writer gives, the reader gives back.
  Value table =
      A({A({S(" lead"), S("multi\nline"), S("\\."), S("")}), A({S("1"), S("2"), S("3"), S("4")})});
  // The cells are ones a writer could easily lose: a leading space, a line break inside a cell, a
  // backslash and dot, and an empty cell. Both rows have four cells, so the reader's width check
  // passes.
  Value text = First(Call("CSVWriteAll", {table}));
  EXPECT_EQ(Show(Call("CSVReadAll", {text})), Show(Ok({table})));
}

TEST(EncodingTxtar, ParseAndWrite) {
  // The line break before a marker is not part of the data: "hello\n" followed by a marker gives
  // "hello", while the last file keeps its final break. The writer adds a break where one is
  // missing, so "c" becomes "c\n" but "c\n" stays as it is.
  std::vector<Row> rows = {
      {"TxtarParse",
       {S("c\n-- a.txt --\nhello\n-- b.txt --\nworld\n")},
       "({comment: c, files: [{name: a.txt, data: hello}, {name: b.txt, data: world\n}]}, None)"},
      {"TxtarParse",
       {S("no markers\nat all\n")},
       "({comment: no markers\nat all\n, files: []}, None)"},
      {"TxtarParse", {S("")}, "({comment: , files: []}, None)"},
      // The five-character marker names a file "--"; an empty name sends lines to the comment.
      {"TxtarParse",
       {S("-- --\nx\n--  --\ny\n-- f --\nz")},
       "({comment: y, files: [{name: --, data: x}, {name: f, data: z}]}, None)"},
      {"TxtarWrite",
       {Options({{S("comment"), S("c")},
                 {S("files"), A({Options({{S("name"), S("a")}, {S("data"), S("x")}}),
                                 Options({{S("name"), S("b")}, {S("data"), S("")}})})}})},
       "(c\n-- a --\nx\n-- b --\n\n, None)"},
      {"TxtarWrite",
       {Options({{S("comment"), S("c\n")}, {S("files"), S("not a list")}})},
       "(c\n, None)"},
      {"TxtarWrite", {Options({{S("files"), A({S("x")})}})}, "(None, files must be array of maps)"},
      {"TxtarWrite",
       {Options({{S("files"), A({Options({{S("name"), S("a")}})})}})},
       "(None, file map needs name and data strings)"},
  };
  // Inspect prints strings without quotes and errors without the "!" that Show puts first, so line
  // breaks stand raw in the expected texts.
  ExpectRows(rows, Call, [](const Value& v) { return v.Inspect(); });
  // This is the output of the first writer row. Reading it back does not restore the input
  // exactly: the empty data of b was written as a lone line break and, being last, keeps it.
  Value text = S("c\n-- a --\nx\n-- b --\n\n");
  EXPECT_EQ(Call("TxtarParse", {text}).Inspect(),
            "({comment: c, files: [{name: a, data: x}, {name: b, data: \n}]}, None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::encoding
