/*
 * Converts text between character sets through Iconv and IconvEx and checks the bytes. The first
 * test compares each encoding with the output of the iconv and uconv commands, so both must be
 * installed, and then decodes it back. The second fixes the accepted names, the two IconvEx
 * options and the exact error texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "encoding_test_support.h"
#include "pipe_support.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using namespace test_support;

// The success value's bytes, or "!" and the message.
std::string Result(const Value& tuple) {
  const auto& t = *tuple.as<value::Tuple>();
  // The error is tested first because a failed call has None, not a string, in the first place.
  // The "!" makes a failure show up as a mismatch in the comparisons.
  if (!t[1].isNull()) return "!" + t[1].Inspect();
  return std::string(t[0].as<value::String>()->view());
}

TEST(EncodingCharsets, RoundTripAgainstIconvAndUconv) {
  struct Row {
    std::string_view name;   // as a script writes it
    std::string_view other;  // the name iconv and uconv know
    std::string_view text;
  };
  // Several script names share one outside name, such as sjis and shift_jis, so aliases are
  // checked against the same reference.
  const Row rows[] = {
      {"gbk", "GBK", "中文汉字，测试 GBK"},
      {"GB18030", "GB18030", "中文 \U00020000 ☃ ü"},
      {"big5", "BIG5", "繁體中文測試"},
      {"shift_jis", "SHIFT_JIS", "日本語のテキスト ｶﾅ"},
      {"sjis", "SHIFT_JIS", "漢字かなカナ"},
      {"euc-jp", "EUC-JP", "日本語のテキスト"},
      {"iso-2022-jp", "ISO-2022-JP", "日本語 text かな"},
      {"jis", "ISO-2022-JP", "かな and ASCII"},
      {"euc-kr", "EUC-KR", "한국어 텍스트"},
      {"latin1", "ISO-8859-1", "café naïve ÿ"},
      {"iso-8859-1", "ISO-8859-1", "¡Olé! ß"},
      {"iso-8859-2", "ISO-8859-2", "Zażółć gęślą jaźń"},
      {"cp1251", "CP1251", "Привет, мир"},
      {"windows-1251", "CP1251", "Ёлка №1"},
      {"cp1252", "CP1252", "café € “quotes” …"},
      {"windows-1252", "CP1252", "Œuvre ‰ ™"},
  };
  for (const Row& r : rows) {
    std::string text(r.text);
    std::string encoded = Result(Call("Iconv", {S(text), S("utf-8"), S(r.name)}));
    std::string other(r.other);
    // A round trip alone would miss a mapping that is wrong in the same way in both directions;
    // the outside converters catch that.
    EXPECT_EQ(encoded, Pipe("iconv -f UTF-8 -t " + other, text)) << r.name << " (iconv)";
    // uconv is given the windows- spelling for the two CP sets, and the iconv name for the others.
    std::string uconvName = other == "CP1251"   ? "windows-1251"
                            : other == "CP1252" ? "windows-1252"
                                                : other;
    EXPECT_EQ(encoded, Pipe("uconv -f UTF-8 -t " + uconvName, text)) << r.name << " (uconv)";
    // An empty target name stands for UTF-8, so this must return the original text.
    EXPECT_EQ(Result(Call("Iconv", {S(encoded), S(r.name), S("")})), text) << r.name;
  }
}

TEST(EncodingCharsets, NamesOptionsAndFaults) {
  // An empty map leaves both options at their defaults. The rows below show that aliases such as
  // gb2312 and ansi are then accepted, while plain Iconv refuses gb2312.
  Value none = Value(value::Map::NewMap());
  auto opts = [](bool normalize, bool replace) {
    auto m = value::Map::NewMap();
    m->SetString("normalize_aliases", B(normalize));
    m->SetString("replace_unsupported", B(replace));
    return Value(std::move(m));
  };
  // With two bad names the source is reported, spelled as given, trailing space included. Bytes
  // such as "\xff" are split from a following "b" because a C++ hex escape takes in every hex
  // digit after it. With replacement on, the unsupported letter and the invalid byte each become
  // one 0x1a.
  std::vector<Row> rows = {
      {"Iconv", {S("é"), S("utf-8"), S("latin1")}, "(\"\\xe9\", None)"},
      {"Iconv", {S("é"), S(" UTF8 "), S("ISO-8859-1")}, "(\"\\xe9\", None)"},
      {"Iconv", {S("\xe9"), S("iso-8859-1"), S("")}, "(\"é\", None)"},
      {"Iconv", {S("\xff\xfe"), S("utf8"), S("UTF-8")}, "(\"\\xff\\xfe\", None)"},  // as it is
      {"Iconv", {S("x"), S("utf-8"), S("gb2312")}, "(None, !unknown target encoding: gb2312)"},
      {"Iconv", {S("x"), S("Latin-1 "), S("nope")}, "(None, !unknown source encoding: Latin-1 )"},
      {"Iconv", {S("\xff"), S("latin1"), S("nope")}, "(None, !unknown target encoding: nope)"},
      {"IconvEx", {S("中"), S("utf-8"), S("gb2312"), none}, "(\"\\xd6\\xd0\", None)"},
      {"IconvEx", {S("\x80"), S("ansi"), S("utf8"), none}, "(\"€\", None)"},
      {"IconvEx",
       {S("中"), S("utf-8"), S("gb2312"), opts(false, false)},
       "(None, !unknown target encoding: gb2312)"},
      {"Iconv",
       {S("aЖb"), S("utf-8"), S("latin1")},
       "(None, !encode failed: encoding: rune not supported by encoding.)"},
      {"Iconv",
       {S("a\xff"
          "b"),
        S("utf-8"), S("latin1")},
       "(None, !encode failed: encoding: rune not supported by encoding.)"},
      {"IconvEx",
       {S("aЖ\xff"
          "b"),
        S("utf-8"), S("latin1"), opts(true, true)},
       "(\"a\\x1a\\x1ab\", None)"},
      // A stateful set switches back to ASCII before the substitute byte.
      {"IconvEx",
       {S("か😀"), S("utf-8"), S("iso-2022-jp"), opts(true, true)},
       "(\"\\x1b$B$+\\x1b(B\\x1a\", None)"},
      // Undefined source bytes decode to U+FFFD instead of failing.
      {"Iconv",
       {S("a\x81\xff"
          "b"),
        S("shift_jis"), S("utf-8")},
       "(\"a\ufffd\ufffdb\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

}  // namespace
}  // namespace morvith::stdlib::modules::encoding
