/*
 * Drives Sprintf from text tables and from inline cases. checkTable reads rows through readTable,
 * turns the columns from the third on into FmtArg values with parseArg, and compares the output
 * with the second column. The inline tests cover outputs of about ten million bytes, a replaced
 * type name, and FormatValueV.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "unit/base/strconv_table.h"

namespace morvith::base {
namespace {

using testing::readTable;

// Arguments are written "i:-5", "u:5", "f:<float64 bits in hex>", "s:<text>", "b:true".
FmtArg parseArg(const std::string& field) {
  std::string v = field.substr(2);
  switch (field[0]) {
    case 'i':
      return FmtArg::Int(std::stoll(v));
    case 'u':
      return FmtArg::Uint(std::stoull(v));
    case 'f':
      // Bits let a row carry NaN, infinities and negative zero exactly; 3ff8000000000000 gives
      // 1.5.
      return FmtArg::Float(
          std::bit_cast<double>(static_cast<uint64_t>(std::stoull(v, nullptr, 16))));
    case 'b':
      return FmtArg::Bool(v == "true");
    default:
      // A view into field stays valid after the return, where one into v would not; checkTable's
      // row outlives its args.
      return FmtArg::String(std::string_view(field).substr(2));
  }
}

void checkTable(const std::string& name) {
  for (const auto& r : readTable(name)) {
    // Column 0 is the format and column 1 the expected text.
    ASSERT_GE(r.size(), 2u);
    std::vector<FmtArg> args;
    for (size_t k = 2; k < r.size(); ++k) args.push_back(parseArg(r[k]));
    std::string args_text;
    for (size_t k = 2; k < r.size(); ++k) args_text += " " + r[k];
    EXPECT_EQ(Sprintf(r[0], args), r[1]) << Quote(r[0]) << args_text;
  }
}

TEST(Format, EachVerbWithEachKind) { checkTable("format_verbs.txt"); }
TEST(Format, FlagsWidthsAndPrecisions) { checkTable("format_flags.txt"); }
TEST(Format, IndexesStarsAndMarkers) { checkTable("format_misc.txt"); }

// Widths and precisions up to the parse limit work; past it the verb is refused, so no
// format string can ask for unbounded memory in one verb.
TEST(Format, LargeWidthsAndPrecisions) {
  std::vector<FmtArg> one = {FmtArg::Float(0.1)};
  EXPECT_EQ(Sprintf("%.9999999g", one),
            "0.1000000000000000055511151231257827021181583404541015625");
  // The # flag keeps trailing zeros: 9999999 significant digits after "0." make 10000001 bytes.
  std::string s = Sprintf("%#.9999999g", one);
  EXPECT_EQ(s.size(), 10000001u);
  EXPECT_EQ(s.substr(0, 20), "0.100000000000000005");
  s = Sprintf("%.9999999e", std::vector<FmtArg>{FmtArg::Float(1e308)});
  EXPECT_EQ(s.size(), 10000006u);
  EXPECT_EQ(s.substr(s.size() - 10), "00000e+308");
  EXPECT_EQ(Sprintf("%10000009d|", {FmtArg::Int(5)}).size(), 10000010u);
  EXPECT_EQ(Sprintf("%.10000009d|", std::vector<FmtArg>{FmtArg::Int(-5)}).size(), 10000011u);
  // The refused width ends the output, so neither d nor | appears and the 5 is left over.
  EXPECT_EQ(Sprintf("%100000000d|", std::vector<FmtArg>{FmtArg::Int(5)}),
            "%!(NOVERB)%!(EXTRA int64=5)");
  s = Sprintf("%#.10000009x|", std::vector<FmtArg>{FmtArg::Float(1.5)});
  // "0x1." is 4 bytes, then 10000009 digits, "p+00" and "|": 10000018.
  EXPECT_EQ(s.size(), 10000018u);
  EXPECT_EQ(s.substr(s.size() - 10), "00000p+00|");
  s = Sprintf("%#.10000009U|", std::vector<FmtArg>{FmtArg::Int(65)});
  EXPECT_EQ(s.size(), 10000016u);
  EXPECT_EQ(s.substr(s.size() - 10), "00041 'A'|");
}

TEST(Format, TypeNameOverride) {
  FmtArg a = FmtArg::String("x");
  a.typeName = "Point";
  std::vector<FmtArg> args = {a, a, FmtArg::Int(1), a};
  // The explicit index [3] turns off the report of leftover arguments, so the fourth goes
  // unmentioned.
  EXPECT_EQ(Sprintf("%T %d %[3]v", args), "Point %!d(Point=x) 1");
  EXPECT_EQ(Sprintf("%v", args), "x%!(EXTRA Point=x, int64=1, Point=x)");
}

TEST(Format, ValueV) {
  struct Row {
    FmtArg arg;
    const char* want;
  };
  // 999999 and 1e6 bracket the switch to exponent form.
  for (const Row& r : {Row{FmtArg::Int(-7), "-7"},
                       Row{FmtArg::Uint(18446744073709551615u), "18446744073709551615"},
                       Row{FmtArg::Float(1e6), "1e+06"}, Row{FmtArg::Float(999999), "999999"},
                       Row{FmtArg::Float(2.0), "2"}, Row{FmtArg::Float(-0.0), "-0"},
                       Row{FmtArg::String("a\n"), "a\n"}, Row{FmtArg::Bool(false), "false"}}) {
    EXPECT_EQ(FormatValueV(r.arg), r.want);
  }
}

}  // namespace
}  // namespace morvith::base
