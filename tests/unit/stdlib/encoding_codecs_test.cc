/*
 * Tests the encoding module through its function table: scripts' values go in, and the returned
 * (value, error) pair is compared as rendered text, as hex or as raw bytes. Tables of fixed inputs
 * cover the text codecs, LEB128, fixed-width packing, HTML escaping and UTF-8 measures, and some
 * tests feed an encoder's output back to its decoder. The last test fixes the wording of argument
 * errors, including those of functions not otherwise exercised here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "encoding_test_support.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using namespace test_support;

std::string Bytes(const Value& v) { return std::string(v.as<value::String>()->view()); }

// The success value's bytes in hex, or "!" and the error message.
std::string Hex(const Value& tuple) {
  const auto& t = *tuple.as<value::Tuple>();
  // Failures become text that starts with "!", which no hex string does, so a comparison with
  // expected hex shows the message.
  if (!t[1].isNull()) return "!" + t[1].Inspect();
  std::string out;
  char b[3];
  // The unsigned type matters: a negative char would be widened with its sign, and %02x would then
  // ask for eight digits where the buffer holds two and the terminator.
  for (unsigned char c : Bytes(t[0])) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Reads two digits at a time, so "ac02" gives the bytes 0xac and 0x02. An odd last digit is
// dropped, and std::stoi throws when a pair does not start with a hex digit.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(EncodingModule, RecordHasFiftyUnnamedFunctions) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "encoding");
  // An assertion because the last check indexes the first entry. The count is exact and changes
  // with the function table.
  ASSERT_EQ(m.Functions().size(), 50u);
  for (const auto& [name, fn] : m.Functions().entries()) {
    // The functions are found by their key in the table; the function objects themselves carry no
    // name or help, which is why the rendering below ends in an empty name.
    EXPECT_EQ(fn->Name(), "") << name;
    EXPECT_EQ(fn->Doc(), "") << name;
  }
  EXPECT_EQ(Value(m.Functions().entries()[0].second).Inspect(), "[builtin function: ]");
}

TEST(EncodingModule, Rfc4648Vectors) {
  // Every prefix of "foobar", with its Base64, Base32 and hexadecimal forms.
  struct Row {
    std::string_view in, b64, b32, hex;
  };
  // The lengths from zero to six cover each padding case: Base64 repeats after three bytes and
  // Base32 after five.
  const Row rows[] = {
      {"", "", "", ""},
      {"f", "Zg==", "MY======", "66"},
      {"fo", "Zm8=", "MZXQ====", "666f"},
      {"foo", "Zm9v", "MZXW6===", "666f6f"},
      {"foob", "Zm9vYg==", "MZXW6YQ=", "666f6f62"},
      {"fooba", "Zm9vYmE=", "MZXW6YTB", "666f6f6261"},
      {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666f6f626172"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Show(Call("Base64Encode", {S(r.in)})), Show(Ok(S(r.b64)))) << r.in;
    // The same column serves both alphabets because none of these encodings contains a character
    // on which they differ. The URL form keeps its padding too.
    EXPECT_EQ(Show(Call("Base64URLEncode", {S(r.in)})), Show(Ok(S(r.b64)))) << r.in;
    EXPECT_EQ(Show(Call("Base32Encode", {S(r.in)})), Show(Ok(S(r.b32)))) << r.in;
    EXPECT_EQ(Show(Call("HexEncode", {S(r.in)})), Show(Ok(S(r.hex)))) << r.in;
    EXPECT_EQ(Show(Call("Base64Decode", {S(r.b64)})), Show(Ok(S(r.in)))) << r.b64;
    EXPECT_EQ(Show(Call("Base64URLDecode", {S(r.b64)})), Show(Ok(S(r.in)))) << r.b64;
    EXPECT_EQ(Show(Call("Base32Decode", {S(r.b32)})), Show(Ok(S(r.in)))) << r.b32;
    std::string upper(r.hex);
    // std::toupper is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The decoder is expected to accept capitals and to ignore the white space around the text.
    EXPECT_EQ(Show(Call("HexDecode", {S(" " + upper + "\n")})), Show(Ok(S(r.in)))) << r.hex;
  }
}

TEST(EncodingModule, TextDecoderFaults) {
  // Line breaks inside Base64 and Base32 text are skipped. The offsets follow fixed rules:
  // "Zm9vYg" lacks its padding and is reported at 4, where the incomplete group starts, "Zm9vYg="
  // at 7, the end of the input, and text after complete padding at its first character. Base32
  // refuses lower case, unlike the hex decoder.
  std::vector<Row> rows = {
      {"Base64Decode", {S("Zm9v\r\nYmFy\n")}, "(\"foobar\", None)"},
      {"Base64Decode",
       {S("Zm9vYg")},
       "(None, !base64 decode failed: illegal base64 data at input byte 4)"},
      {"Base64Decode",
       {S("Zm9vYg=")},
       "(None, !base64 decode failed: illegal base64 data at input byte 7)"},
      {"Base64Decode",
       {S("Zm9v!")},
       "(None, !base64 decode failed: illegal base64 data at input byte 4)"},
      {"Base64Decode",
       {S("Zm9vYg==Zg==")},
       "(None, !base64 decode failed: illegal base64 data at input byte 8)"},
      {"Base64Decode",
       {S("-_8=")},
       "(None, !base64 decode failed: illegal base64 data at input byte 0)"},
      {"Base64URLDecode",
       {S("+/8=")},
       "(None, !base64 url decode failed: illegal base64 data at input byte 0)"},
      {"Base32Decode", {S("MZXW6\n===")}, "(\"foo\", None)"},
      {"Base32Decode",
       {S("MZXW6")},
       "(None, !base32 decode failed: illegal base32 data at input byte 0)"},
      {"Base32Decode",
       {S("MZXW6YQ=MY")},
       "(None, !base32 decode failed: illegal base32 data at input byte 8)"},
      {"Base32Decode",
       {S("M=======")},
       "(None, !base32 decode failed: illegal base32 data at input byte 1)"},
      {"Base32Decode",
       {S("mzxw6===")},
       "(None, !base32 decode failed: illegal base32 data at input byte 0)"},
      {"HexDecode", {S("abc")}, "(None, !hex decode failed: odd length hex string)"},
      {"HexDecode", {S("zz")}, "(None, !hex decode failed: invalid byte: U+007A 'z')"},
      {"HexDecode", {S("a\x01")}, "(None, !hex decode failed: invalid byte: U+0001)"},
  };
  ExpectRows(rows, Call, Show);
  // Base64 and URL-safe Base64 differ in two characters only.
  EXPECT_EQ(Show(Call("Base64Encode", {S("\xfb\xff")})), "(\"+/8=\", None)");
  // The bytes fb ff split into the six-bit groups 62, 63 and 60. The alphabets differ at 62 and
  // 63, while 60 is "8" in both.
  EXPECT_EQ(Show(Call("Base64URLEncode", {S("\xfb\xff")})), "(\"-_8=\", None)");
}

TEST(EncodingModule, Leb128) {
  struct Row {
    int64_t v;
    // The unsigned form encodes the 64-bit pattern of the number, so every negative value takes
    // ten bytes. The signed form stops once the rest is only sign.
    std::string_view unsignedHex, signedHex;
  };
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // Each byte carries seven bits, lowest first, with the top bit set when more follow: 300 is 2 *
  // 128 + 44, which gives ac 02. In the signed form bit 6 of the last byte is the sign, so 64
  // needs a second byte (c0 00) while -64 fits in one (40).
  const Row rows[] = {
      {0, "00", "00"},
      {63, "3f", "3f"},
      {64, "40", "c000"},
      {127, "7f", "ff00"},
      {128, "8001", "8001"},
      {300, "ac02", "ac02"},
      {12857, "b964", "b9e400"},
      {-1, "ffffffffffffffffff01", "7f"},
      {-64, "c0ffffffffffffffff01", "40"},
      {-128, "80ffffffffffffffff01", "807f"},
      {-129, "fffeffffffffffffff01", "ff7e"},
      {kMax, "ffffffffffffffff7f", "ffffffffffffffffff00"},
      {kMin, "80808080808080808001", "8080808080808080807f"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Hex(Call("LEB128UEncode", {I(r.v)})), r.unsignedHex) << r.v;
    EXPECT_EQ(Hex(Call("LEB128SEncode", {I(r.v)})), r.signedHex) << r.v;
    // The unsigned decoder hands back the same signed Integer, so the ten-byte pattern of -1 must
    // come back as -1 and not as an overflow error.
    EXPECT_EQ(Show(Call("LEB128UDecode", {S(FromHex(r.unsignedHex))})), Show(Ok(I(r.v)))) << r.v;
    EXPECT_EQ(Show(Call("LEB128SDecode", {S(FromHex(r.signedHex))})), Show(Ok(I(r.v)))) << r.v;
  }
  // The qualified name is needed because the local Row hides the helper's. Input that ends on a
  // byte with its top bit set is truncated, but eleven ff bytes are invalid although no last byte
  // was seen: the length limit wins.
  std::vector<test_support::Row> calls = {
      {"LEB128UDecode", {S("")}, "(None, !truncated LEB128 number)"},
      {"LEB128UDecode", {S("\x80")}, "(None, !truncated LEB128 number)"},
      {"LEB128UDecode", {S(std::string(11, '\xff') + "\x01")}, "(None, !invalid LEB128 number)"},
      {"LEB128UDecode", {S("\x01\xff")}, "(1, None)"},  // bytes after the last are ignored
      // A signed number cut short is an error, not whatever was gathered so far.
      {"LEB128SDecode", {S("")}, "(None, !truncated LEB128 number)"},
      {"LEB128SDecode", {S("\x80")}, "(None, !truncated LEB128 number)"},
      {"LEB128SDecode", {S("\xff\xff")}, "(None, !truncated LEB128 number)"},
      {"LEB128SDecode", {S(std::string(11, '\xff'))}, "(None, !invalid LEB128 number)"},
  };
  ExpectRows(calls, Call, Show);
}

TEST(EncodingModule, Base58) {
  // Each leading zero byte becomes one "1", so 00 01 gives "12", where "2" is the digit for one.
  // Strings with zero bytes need an explicit length, or they would end at the first zero. The
  // decoder trims surrounding white space, and a stray byte c3 is named in the error as the
  // character U+00C3.
  std::vector<test_support::Row> rows = {
      {"Base58Encode", {S("Hello World!")}, "(\"2NEpo7TZRRrLZSi2U\", None)"},
      {"Base58Encode", {S("")}, "(\"\", None)"},
      {"Base58Encode", {S(std::string("\0\0", 2))}, "(\"11\", None)"},
      {"Base58Encode", {S(std::string("\0\x01", 2))}, "(\"12\", None)"},
      {"Base58Decode", {S(" 2NEpo7TZRRrLZSi2U\n")}, "(\"Hello World!\", None)"},
      {"Base58Decode", {S("11")}, "(\"\\x00\\x00\", None)"},
      {"Base58Decode", {S("1230")}, "(None, !invalid base58 character: \"0\")"},
      {"Base58Decode", {S("O")}, "(None, !invalid base58 character: \"O\")"},
      {"Base58Decode", {S("2I")}, "(None, !invalid base58 character: \"I\")"},
      {"Base58Decode", {S("l")}, "(None, !invalid base58 character: \"l\")"},
      {"Base58Decode", {S("2\xc3")}, "(None, !invalid base58 character: \"\u00c3\")"},
  };
  ExpectRows(rows, Call, Show);

  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(58);
  for (int n = 0; n < 40; ++n) {
    std::string bytes(rng() % 40, '\0');
    // About a quarter of the bytes are forced to zero, because leading zeros take a path of their
    // own and would be rare in evenly spread data. Lengths run from 0 to 39.
    for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
    Value text = First(Call("Base58Encode", {S(bytes)}));
    EXPECT_EQ(Bytes(First(Call("Base58Decode", {text}))), bytes);
  }
  // Both directions are quadratic, so their input is capped.
  EXPECT_EQ(Show(Call("Base58Encode", {S(std::string(8193, 'x'))})),
            "(None, !base58 input too long: 8193 bytes (at most 8192))");
  // The largest permitted input with all bits set gives the longest text: 8192 * log(256) /
  // log(58) is about 11187.5, so 11188 characters. The decoder's cap of 11200 must stay above
  // that, or some encoder output could not be decoded.
  Value longest = First(Call("Base58Encode", {S(std::string(8192, '\xff'))}));
  EXPECT_EQ(Bytes(First(Call("Base58Decode", {longest}))), std::string(8192, '\xff'));
  EXPECT_EQ(Show(Call("Base58Decode", {S(std::string(11201, '2'))})),
            "(None, !base58 input too long: 11201 characters (at most 11200))");
}

TEST(EncodingModule, FixedWidthPacking) {
  // Integers are cut to the width of the field, so 2^32 packs into four bytes as zero. Decoders
  // read the first four or eight bytes and ignore the rest, as the five-byte and nine-byte rows
  // show, but too few bytes are an error. Integers and floats are not converted into each other.
  // The "?" in the row for 1.5 is the printable byte 3f.
  std::vector<test_support::Row> rows = {
      {"LEEncodeInt32", {I(1)}, "(\"\\x01\\x00\\x00\\x00\", None)"},
      {"BEEncodeInt32", {I(1)}, "(\"\\x00\\x00\\x00\\x01\", None)"},
      {"LEEncodeInt32", {I(4294967296)}, "(\"\\x00\\x00\\x00\\x00\", None)"},
      {"LEDecodeInt32", {S("\xff\xff\xff\xff")}, "(-1, None)"},
      {"BEDecodeInt32", {S(std::string("\x80\0\0\0\x7f", 5))}, "(-2147483648, None)"},
      {"BEEncodeInt64", {I(-2)}, "(\"\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\", None)"},
      {"LEDecodeInt64", {S(std::string("\xfe\xff\xff\xff\xff\xff\xff\xff\x01", 9))}, "(-2, None)"},
      {"BEDecodeInt64", {S("abc")}, "(None, !need 8 bytes, got 3)"},
      {"LEDecodeFloat32", {S("ab")}, "(None, !need 4 bytes, got 2)"},
      {"BEEncodeFloat64", {F(1.5)}, "(\"?\\xf8\\x00\\x00\\x00\\x00\\x00\\x00\", None)"},
      {"LEEncodeFloat64", {I(1)}, "(None, !argument must be float64)"},
      {"LEEncodeInt32", {F(1)}, "(None, !argument must be integer)"},
  };
  ExpectRows(rows, Call, Show);
  // Single precision rounds: 0.1 comes back as the nearest float.
  Value packed = First(Call("LEEncodeFloat32", {F(0.1)}));
  // Widening a float to a double is exact, so the digits shown are those of the stored float, and
  // the type remains FLOAT64.
  EXPECT_EQ(Typed(Call("LEDecodeFloat32", {packed})), "(FLOAT64 0.10000000149011612, NULL None)");
  // Exact comparison is right here, since eight bytes hold the whole double. A NaN could not join
  // this list because it is unequal to itself.
  for (double d : {0.0, -2.5, 1e300, std::numeric_limits<double>::infinity()}) {
    for (const char* order : {"LE", "BE"}) {
      Value bytes = First(Call(std::string(order) + "EncodeFloat64", {F(d)}));
      EXPECT_EQ(First(Call(std::string(order) + "DecodeFloat64", {bytes})).asFloat(), d);
    }
  }
}

TEST(EncodingModule, HtmlEscaping) {
  // Unescaping makes a single pass: "&amp;lt;" becomes "&lt;" and is not read again. In "&notit;"
  // the legacy name "not" is taken and "it;" stays as text. Zero, a surrogate, 1114112 (one past
  // the last code point, 0x10FFFF) and a number too large for an integer each become U+FFFD. The
  // last row has names that stand for two code points.
  std::vector<test_support::Row> rows = {
      {"HTMLEscape",
       {S("<a href=\"x\">'&'</a>")},
       "(\"&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;\", None)"},
      {"HTMLUnescape", {S("&amp;lt; &lt;&GT;&quot;&#39;&#x27;")}, "(\"&lt; <>\\\"''\", None)"},
      // Legacy names work without ';' and run into the following text.
      {"HTMLUnescape",
       {S("&eacute &ampx &notit; &copy2")},
       "(\"\u00e9 &x \u00acit; \u00a92\", None)"},
      {"HTMLUnescape", {S("&nosuch; & &#; &#x;")}, "(\"&nosuch; & &#; &#x;\", None)"},
      // Numeric references: the Windows-1252 block, and nothing that is no character.
      {"HTMLUnescape",
       {S("&#128;&#x9F;&#0;&#xD800;&#1114112;&#99999999999999999999;&#65")},
       "(\"\u20ac\u0178\ufffd\ufffd\ufffd\ufffdA\", None)"},
      {"HTMLUnescape",
       {S("&NotNestedGreaterGreater;&nGt;")},
       "(\"\u2aa2\u0338\u226b\u20d2\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(EncodingModule, Utf8Measures) {
  // An invalid byte counts as one rune and as one column. The bytes ed a0 80 would encode a
  // surrogate, which UTF-8 forbids. Wide characters take two columns; combining marks, tabs and
  // DEL take none, so the last row adds up to 2 + 2 + 1 = 5.
  std::vector<test_support::Row> rows = {
      {"UTF8RuneCount", {S("h\u00e9llo")}, "(5, None)"},
      {"UTF8RuneCount", {S("\xff")}, "(1, None)"},
      {"UTF8Valid", {S("\xff")}, "(false, None)"},
      {"UTF8Valid", {S("\xed\xa0\x80")}, "(false, None)"},
      {"UTF8Valid", {S("h\u00e9llo")}, "(true, None)"},
      {"UTF8EastAsianWidth", {S("\u4e2d\u6587\u5b57")}, "(6, None)"},
      {"UTF8EastAsianWidth", {S("e\u0301\t\x7f")}, "(1, None)"},
      {"UTF8EastAsianWidth", {S("\uac00\uff21\xff")}, "(5, None)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(EncodingModule, ArgumentChecks) {
  // name, count message, type message (for a String argument replaced by an Integer).
  struct Row {
    std::string_view fn, count, type;
  };
  // The texts are not uniform and are fixed as they are: the Base64, Base32 and hex functions name
  // themselves in the type message and most others do not, while the fixed-width decoders leave LE
  // or BE out of the count message.
  const Row rows[] = {
      {"Base64Encode", "Base64Encode requires 1 argument", "Base64Encode argument must be string"},
      {"Base64Decode", "Base64Decode requires 1 argument", "Base64Decode argument must be string"},
      {"Base64URLEncode", "Base64URLEncode requires 1 argument",
       "Base64URLEncode argument must be string"},
      {"Base64URLDecode", "Base64URLDecode requires 1 argument",
       "Base64URLDecode argument must be string"},
      {"Base32Encode", "Base32Encode requires 1 argument", "Base32Encode argument must be string"},
      {"Base32Decode", "Base32Decode requires 1 argument", "Base32Decode argument must be string"},
      {"HexEncode", "HexEncode requires 1 argument", "HexEncode argument must be string"},
      {"HexDecode", "HexDecode requires 1 argument", "HexDecode argument must be string"},
      {"Base58Encode", "Base58Encode requires 1 argument", "argument must be string"},
      {"Base58Decode", "Base58Decode requires 1 argument", "argument must be string"},
      {"HTMLEscape", "HTMLEscape requires 1 argument", "argument must be string"},
      {"HTMLUnescape", "HTMLUnescape requires 1 argument", "argument must be string"},
      {"UTF8RuneCount", "UTF8RuneCount requires 1 argument", "argument must be string"},
      {"UTF8Valid", "UTF8Valid requires 1 argument", "argument must be string"},
      {"UTF8EastAsianWidth", "UTF8EastAsianWidth requires 1 argument", "argument must be string"},
      {"LEDecodeInt32", "DecodeInt32 requires 1 string (4 bytes)", "argument must be string"},
      {"BEDecodeInt64", "DecodeInt64 requires 1 string (8 bytes)", "argument must be string"},
      {"LEDecodeFloat32", "DecodeFloat32 requires 1 string (4 bytes)", "argument must be string"},
      {"BEDecodeFloat64", "DecodeFloat64 requires 1 string (8 bytes)", "argument must be string"},
      {"LEB128UDecode", "LEB128UDecode requires 1 string", "argument must be string"},
      {"LEB128SDecode", "LEB128SDecode requires 1 string", "argument must be string"},
      {"XMLEscape", "XMLEscape requires 1 argument", "argument must be string"},
      {"XMLUnescape", "XMLUnescape requires 1 argument", "argument must be string"},
      {"XMLUnmarshal", "XMLUnmarshal requires 1 argument (xml string)", "argument must be string"},
      {"XMLUnmarshalMixed", "XMLUnmarshalMixed requires 1 argument (xml string)",
       "argument must be string"},
      {"XMLUnmarshalNS", "XMLUnmarshalNS requires 1 argument (xml string)",
       "argument must be string"},
      {"CSVReadAll", "CSVReadAll requires 1 argument: csvText", "csvText must be string"},
      {"TxtarParse", "TxtarParse requires 1 argument", "argument must be string"},
  };
  // Fits only functions that take exactly one string: two strings and no argument must both give
  // the count message, and one Integer the type message. Functions with other parameters belong in
  // the list below.
  for (const Row& r : rows) {
    EXPECT_EQ(Show(Call(r.fn, {S("a"), S("b")})), "(None, !" + std::string(r.count) + ")") << r.fn;
    EXPECT_EQ(Show(Call(r.fn, {})), "(None, !" + std::string(r.count) + ")") << r.fn;
    EXPECT_EQ(Show(Call(r.fn, {I(1)})), "(None, !" + std::string(r.type) + ")") << r.fn;
  }
  // These functions take numbers, maps, arrays, optional arguments or several strings, so each row
  // is written out. The rows with the right number of arguments reach the type check; the others
  // stop at the count.
  std::vector<test_support::Row> others = {
      {"LEEncodeInt32", {}, "(None, !EncodeInt32 requires 1 integer)"},
      {"BEEncodeInt64", {S("x")}, "(None, !argument must be integer)"},
      {"LEEncodeFloat32", {I(1), I(2)}, "(None, !EncodeFloat32 requires 1 float)"},
      {"BEEncodeFloat64", {}, "(None, !EncodeFloat64 requires 1 float)"},
      {"LEB128UEncode", {}, "(None, !LEB128UEncode requires 1 integer)"},
      {"LEB128SEncode", {S("1")}, "(None, !argument must be integer)"},
      {"XMLMarshal", {}, "(None, !XMLMarshal requires 1 or 2 args (node[, header bool]))"},
      {"XMLMarshalNS", {S("x")}, "(None, !XMLMarshalNS expects a map node)"},
      {"CSVParse", {}, "(None, !CSVParse requires 1 or 2 arguments (text, opts?))"},
      {"CSVParse", {I(1)}, "(None, !text must be string)"},
      {"CSVParse", {S(""), S("")}, "(None, !opts must be map)"},
      {"CSVWriteAll", {A({}), A({})}, "(None, !CSVWriteAll requires 1 argument: rows)"},
      {"CSVWriteAll", {S("")}, "(None, !rows must be array)"},
      {"TxtarWrite", {}, "(None, !TxtarWrite requires 1 argument (archive map))"},
      {"TxtarWrite", {A({})}, "(None, !argument must be map)"},
      {"Iconv", {S("")}, "(None, !Iconv requires 3 args (s, from, to))"},
      {"Iconv", {S(""), S(""), I(1)}, "(None, !Iconv args must be strings)"},
      {"IconvEx", {S(""), S(""), S("")}, "(None, !IconvEx requires 4 args (s, from, to, optsMap))"},
      {"IconvEx",
       {S(""), S(""), S(""), A({})},
       "(None, !IconvEx args must be (string, string, string, map))"},
  };
  ExpectRows(others, Call, Show);
}

}  // namespace
}  // namespace morvith::stdlib::modules::encoding
