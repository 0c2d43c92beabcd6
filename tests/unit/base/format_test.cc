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
    case 'i': return FmtArg::Int(std::stoll(v));
    case 'u': return FmtArg::Uint(std::stoull(v));
    case 'f': return FmtArg::Float(std::bit_cast<double>(static_cast<uint64_t>(std::stoull(v, nullptr, 16))));
    case 'b': return FmtArg::Bool(v == "true");
    default: return FmtArg::String(std::string_view(field).substr(2));
  }
}

void checkTable(const std::string& name) {
  for (const auto& r : readTable(name)) {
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

}  // namespace
}  // namespace morvith::base
