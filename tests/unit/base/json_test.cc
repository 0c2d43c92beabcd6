/*
 * Pins down the JSON reader and writer: error texts and the depth limit of ParseJson, the
 * JsonValue model it builds, string decoding and escaping, number text, and the CompactJson and
 * IndentJson text transforms. Tables of input and expected text drive much of it. Some tests join
 * the two directions, by writing back what was parsed or by comparing indented WriteJson output
 * with IndentJson run over compact output. Error messages are compared in full, so their wording
 * is part of the tested behaviour.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

using namespace std::string_literals;

namespace morvith::base {
namespace {

TEST(Json, ParseErrors) {
  struct Row {
    // Has to be a std::string, because one row holds a NUL byte, which would end a C string early.
    std::string in;
    const char* error;  // empty when the input is valid
  };
  // Input that stops inside a number, a literal or an escape is reported as if a space came next,
  // hence ' ' in the messages for - and tru; the other rows that stop short give the unexpected
  // end text. A number ends at the first byte that can't extend it, so 01 is a complete 0 followed
  // by a stray 1. An offending byte is shown as the Latin-1 character of that value: é is stored
  // as C3 A9, and the message names C3, which is Ã.
  const Row rows[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"1", ""},
      {" 1 ", ""},
      {"-", "invalid character ' ' in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"[01]", "invalid character '1' after array element"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1.5e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"-0", ""},
      {"0.0e-0", ""},
      {"1E5", ""},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
      {"t", "invalid character ' ' in literal true (expecting 'r')"},
      {"n", "invalid character ' ' in literal null (expecting 'u')"},
      {"f", "invalid character ' ' in literal false (expecting 'a')"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"é", "invalid character 'Ã' looking for beginning of value"},
      {"\xff", "invalid character 'ÿ' looking for beginning of value"},
      {"[", "unexpected end of JSON input"},
      {"[1", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{\"a\":1,", "unexpected end of JSON input"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{}", ""},
      {"[]", ""},
      {"{}x", "invalid character 'x' after top-level value"},
      {"[1] [2]", "invalid character '[' after top-level value"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u", "invalid character ' ' in \\u hexadecimal character escape"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\x01\"", "invalid character '\\x01' in string literal"},
      {"nullx", "invalid character 'x' after top-level value"},
      {"true false", "invalid character 'f' after top-level value"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"[1,2,3]]", "invalid character ']' after top-level value"},
      {"{\"a\":[}", "invalid character '}' looking for beginning of value"},
      {"\u00a0", "invalid character 'Â' looking for beginning of value"},
      {"\t\n\r 1", ""},
      {"1\x00"s, "invalid character '\\x00' after top-level value"},
      {"{\"\\ud800\":1}", ""},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"1.5.5", "invalid character '.' after top-level value"},
      {"0x10", "invalid character 'x' after top-level value"},
      {"Infinity", "invalid character 'I' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"[1e]", "invalid character ']' in exponent of numeric literal"},
      {"{\"a\":{\"b\":[1,{\"c\":nul}]}}", "invalid character '}' in literal null (expecting 'l')"},
      {"\"\\\"", "unexpected end of JSON input"},
      {"\"\\/\"", ""},
  };
  for (const Row& r : rows) {
    auto got = ParseJson(r.in);
    if (*r.error == 0) {
      // The streamed part is evaluated just when the check fails, so error() isn't called on a
      // result that holds a value.
      EXPECT_TRUE(got.has_value()) << r.in << ": " << got.error().message;
    } else {
      // ASSERT rather than EXPECT, since error() on the next line needs a result that failed.
      ASSERT_FALSE(got.has_value()) << r.in;
      EXPECT_EQ(got.error().message, r.error) << r.in;
    }
  }
}

TEST(Json, NestingLimit) {
  // open is the text placed before the inner value and close the text after it, so arrays and
  // objects go through the same steps and must share one limit.
  for (auto [open, close] : {std::pair{"["s, "]"s}, std::pair{"{\"a\":"s, "}"s}}) {
    std::string ok, deep;
    for (int i = 0; i < kJsonMaxDepth; ++i) ok += open;
    ok += "1";
    for (int i = 0; i < kJsonMaxDepth; ++i) ok += close;
    auto parsed = ParseJson(ok);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(WriteJson(*parsed).value(), ok);
    // ok already holds kJsonMaxDepth levels, so one more wrapping goes exactly one over the limit.
    deep = open + ok + close;
    auto got = ParseJson(deep);
    ASSERT_FALSE(got.has_value());
    // The message names the bracket that opens the extra level. open[0] picks it out, because for
    // objects open also contains the key and the colon.
    EXPECT_EQ(got.error().message, "invalid character '"s + open[0] + "' exceeded max depth");
  }
}

TEST(Json, DeepBuiltDocumentsFailToWriteAndDestroySafely) {
  // Building the value by hand bypasses the depth limit of ParseJson. The writer has to refuse it
  // by itself, and when v goes out of scope 200000 levels must be released, a depth at which one
  // nested destructor call per level could exhaust the stack.
  JsonValue v = JsonValue::Int(1);
  for (int i = 0; i < 200000; ++i) {
    // Each round moves the whole document so far into a new one-element array. push_back lets v be
    // moved in, where a braced list would have to copy it, at a cost that grows with the depth.
    JsonArray wrap;
    wrap.push_back(std::move(v));
    v = JsonValue::Array(std::move(wrap));
  }
  EXPECT_EQ(WriteJson(v).error(), "json: exceeded max depth");
}

TEST(Json, DocumentModel) {
  // The repeated b changes from an array to a number, and 1e400 is beyond the range of a double.
  auto doc = ParseJson(R"( {"b": [1, -0.5e2, "x", true, null], "a": {}, "b": 2, "n": 1e400} )");
  ASSERT_TRUE(doc.has_value());
  const JsonObject& members = doc->object();
  ASSERT_EQ(members.size(), 3u);
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(members[0].key, "b");
  // The later value replaces the earlier array outright; nothing is merged.
  EXPECT_EQ(members[0].value.numberText(), "2");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_TRUE(members[1].value.isObject());
  // 1e400 is valid by the grammar, so parsing succeeds and the overflow shows up as infinity when
  // number() converts it.
  EXPECT_TRUE(std::isinf(doc->find("n")->number()));
  // A missing key gives a null pointer, not an error, so the result of find has to be checked
  // wherever the key may be absent.
  EXPECT_EQ(doc->find("zz"), nullptr);

  auto arr = ParseJson("[1, -0.5e2, \"x\", true, null]");
  ASSERT_TRUE(arr.has_value());
  const JsonArray& items = arr->array();
  ASSERT_EQ(items.size(), 5u);
  // number() converts while numberText() keeps the source spelling, so the same item reads as -50
  // here and as -0.5e2 on the next line.
  EXPECT_EQ(items[1].number(), -50.0);
  EXPECT_EQ(items[1].numberText(), "-0.5e2");
  EXPECT_EQ(items[2].str(), "x");
  EXPECT_TRUE(items[3].boolValue());
  EXPECT_TRUE(items[4].isNull());
  // Number text survives a round trip unchanged.
  EXPECT_EQ(WriteJson(*arr).value(), "[1,-0.5e2,\"x\",true,null]");

  // Many members, with a repeat far apart, still resolve to one member.
  std::string big = "{";
  // The text gets k0 to k99 and then k3 again, 101 members in all. The document must hold 100,
  // with the late value at index 3, where k3 first stood.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":\"last\"}";
  auto bigDoc = ParseJson(big);
  ASSERT_TRUE(bigDoc.has_value());
  EXPECT_EQ(bigDoc->object().size(), 100u);
  EXPECT_EQ(bigDoc->object()[3].value.str(), "last");
}

TEST(Json, DecodedStrings) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"\"a\\u0041\\n\\t\\\"\\\\\\/\\b\\f\\r\"", "aA\n\t\"\\/\b\f\r"},
      {"\"\\ud83d\\ude00\"", "😀"},
      {"\"\\ud83d\"", "�"},
      {"\"\\ud83dx\"", "�x"},
      {"\"\\ud83d\\u0041\"", "�A"},
      {"\"\\ude00\\ud83d\"", "��"},
      {"\"\\ud83d\\ud83d\\ude00\"", "�😀"},
      {"\"bad\xff\xc3(\"", "bad��("},
      {"\"\\u00e9\\u0000\"", "é\x00"s},
      {"\"\xed\xa0\x80\"", "���"},
  };
  for (const Row& r : rows) {
    auto got = ParseJson(r.in);
    ASSERT_TRUE(got.has_value()) << r.in;
    EXPECT_EQ(got->str(), r.want) << r.in;
  }
}

// Every byte value at every place of strings of several lengths, so that the reader's scan of
// eight bytes at a time and of the bytes after them both meet it: plain bytes are kept, a byte
// above 0x7F that forms no character becomes U+FFFD, and a control byte, a stray quote or a
// backslash before 'x' make the text invalid.
TEST(Json, EveryByteAtEveryPlaceOfAString) {
  // Counting the body alone, lengths up to 19 cover none, one and two whole groups of eight, with
  // tails of zero to seven bytes.
  for (size_t n = 1; n <= 19; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string body(n, 'x');
        body[at] = static_cast<char>(b);
        auto got = ParseJson("\"" + body + "\"");
        // A backslash at the last place is followed by the closing quote, not by x. It escapes
        // that quote and leaves the string unended, so the text is still invalid. A quote at the
        // last place ends the string early and leaves the real closing quote as trailing text.
        bool plain = b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
        if (plain || b >= 0x80) {
          // The loops make 190 places times 256 byte values, 48640 parses, so ASSERT stops at the
          // first failure and the streamed numbers say which case it was.
          ASSERT_TRUE(got.has_value()) << n << " " << at << " " << b;
          std::string want = body;
          // A single high byte with only ASCII around it is never valid UTF-8. It is replaced by
          // the three bytes of U+FFFD, so a body of n bytes grows to n + 2.
          if (b >= 0x80) want.replace(at, 1, "\xef\xbf\xbd");
          ASSERT_EQ(got->str(), want) << n << " " << at << " " << b;
        } else {
          ASSERT_FALSE(got.has_value()) << n << " " << at << " " << b;
        }
      }
    }
  }
}

TEST(Json, StringEscaping) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"<a href='x'>&amp;</a>", "\"\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e\""},
      {"\b\f\n\r\t\x00\x01\x1f\x7f"s, "\"\\u0008\\u000c\\n\\r\\t\\u0000\\u0001\\u001f\x7f\""},
      {"é ☺ 𝄞", "\"é ☺ 𝄞\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"bad\xff\xc3(", "\"bad\\ufffd\\ufffd(\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"�", "\"�\""},
      {"\u00a0\u200b", "\"\u00a0\u200b\""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(WriteJson(JsonValue::String(r.in)).value(), r.want) << r.in;
  }
  std::string plain;
  // The last argument turns off the escaping of <, > and &. The text is appended to plain with its
  // quotes.
  AppendJsonString(plain, "<&>", false);
  EXPECT_EQ(plain, "\"<&>\"");
}

TEST(Json, FloatText) {
  struct Row {
    // Bits name a double exactly, including values that are awkward as literals: 1 is the smallest
    // subnormal, written 5e-324, and 9223372036854775808 is the sign bit alone, negative zero.
    uint64_t bits;
    const char* want;
  };
  // The expected text has the fewest digits that read back as the same double. Plain decimals run
  // from 1e-6 up to but not including 1e21, with exponent form outside that range: 0.000001 but
  // 1e-7, 100000000000000000000 but 1e+21. A one-digit exponent gets no leading zero, unlike the
  // 1e+06 that FormatValueV gives.
  const Row rows[] = {
      {0ull, "0"},
      {9223372036854775808ull, "-0"},
      {4607182418800017408ull, "1"},
      {13830554455654793216ull, "-1"},
      {4591870180066957722ull, "0.1"},
      {4609434218613702656ull, "1.5"},
      {4636737291354636288ull, "100"},
      {4906019910204099648ull, "100000000000000000000"},
      {4921056587992461136ull, "1e+21"},
      {4923652838987019132ull, "1.5e+21"},
      {4952310988906259961ull, "1.23456789e+23"},
      {4517329193108106637ull, "0.000001"},
      {4502148214488346440ull, "1e-7"},
      {4504762867522569078ull, "1.5e-7"},
      {4518434226865098134ull, "0.000001234"},
      {4457293557087583675ull, "1e-10"},
      {6103021453049119613ull, "1e+100"},
      {12334232581352326448ull, "-1e-100"},
      {1ull, "5e-324"},
      {9218868437227405311ull, "1.7976931348623157e+308"},
      {4614256656552045848ull, "3.141592653589793"},
      {4599676419421066581ull, "0.3333333333333333"},
      {4537999922764202797ull, "0.000025"},
      {4862596447618666293ull, "123456789012345680"},
      {4845873199050653696ull, "9007199254740992"},
      {118622047889322841ull, "1e-300"},
  };
  for (const Row& r : rows) {
    double d = std::bit_cast<double>(r.bits);
    EXPECT_EQ(WriteJson(JsonValue::Number(d)).value(), r.want) << r.want;
  }
  // This is -(2^53 + 1), which no double can hold, so the exact digits show that Int values don't
  // pass through a double on the way out.
  EXPECT_EQ(WriteJson(JsonValue::Int(-9007199254740993)).value(), "-9007199254740993");
  // JSON has no spelling for NaN or the infinities, so the writer reports an error and doesn't
  // substitute null.
  EXPECT_EQ(WriteJson(JsonValue::Number(NAN)).error(), "json: unsupported value: NaN");
  // The bad value sits inside an array, so the error has to come out through the enclosing
  // container.
  EXPECT_EQ(WriteJson(JsonValue::Array({JsonValue::Number(-INFINITY)})).error(),
            "json: unsupported value: -Inf");
  EXPECT_EQ(WriteJson(JsonValue::Number(INFINITY)).error(), "json: unsupported value: +Inf");
}

TEST(Json, CompactAndIndent) {
  struct Row {
    std::string in;
    std::string compact;
    std::string indent;          // prefix "", indent two spaces
    std::string prefixedIndent;  // prefix ">", indent tab
    const char* error;
  };
  // CompactJson drops white space outside strings. IndentJson lays it out afresh but keeps what
  // follows the value, so " [ ] " becomes "[] ". Empty containers stay closed as {} and [] even
  // when the input has a line break inside. The prefix comes after each line break that IndentJson
  // adds, so the first line has none. Neither function escapes < or &, unlike WriteJson with its
  // defaults.
  const Row rows[] = {
      {"{\"a\": [1, 2, {\"b\": null}], \"c\": {}, \"d\": [], \"e\": \"x y\"}",
       "{\"a\":[1,2,{\"b\":null}],\"c\":{},\"d\":[],\"e\":\"x y\"}",
       "{\n  \"a\": [\n    1,\n    2,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  "
       "\"d\": [],\n  \"e\": \"x y\"\n}",
       "{\n>\t\"a\": [\n>\t\t1,\n>\t\t2,\n>\t\t{\n>\t\t\t\"b\": null\n>\t\t}\n>\t],\n>\t\"c\": "
       "{},\n>\t\"d\": [],\n>\t\"e\": \"x y\"\n>}",
       ""},
      {" [ ] ", "[]", "[] ", "[] ", ""},
      {"  {\"a\" :1}  ", "{\"a\":1}", "{\n  \"a\": 1\n}  ", "{\n>\t\"a\": 1\n>}  ", ""},
      {"\"s\"", "\"s\"", "\"s\"", "\"s\"", ""},
      {"[1,[2,[3]]]", "[1,[2,[3]]]", "[\n  1,\n  [\n    2,\n    [\n      3\n    ]\n  ]\n]",
       "[\n>\t1,\n>\t[\n>\t\t2,\n>\t\t[\n>\t\t\t3\n>\t\t]\n>\t]\n>]", ""},
      {"{\n}", "{}", "{}", "{}", ""},
      {"[1,", "", "", "", "unexpected end of JSON input"},
      {"{\"a\" 1}", "", "", "", "invalid character '1' after object key"},
      {"{\"<\":\"&\"}", "{\"<\":\"&\"}", "{\n  \"<\": \"&\"\n}", "{\n>\t\"<\": \"&\"\n>}", ""},
      {" 1 ", "1", "1 ", "1 ", ""},
      {"\n[\n1\n]\n\t", "[1]", "[\n  1\n]\n\t", "[\n>\t1\n>]\n\t", ""},
  };
  for (const Row& r : rows) {
    auto c = CompactJson(r.in);
    auto i1 = IndentJson(r.in, "", "  ");
    auto i2 = IndentJson(r.in, ">", "\t");
    if (*r.error != 0) {
      ASSERT_FALSE(c.has_value()) << r.in;
      EXPECT_EQ(c.error().message, r.error);
      ASSERT_FALSE(i1.has_value()) << r.in;
      EXPECT_EQ(i1.error().message, r.error);
      // A failing row has no texts to compare, and the dereferences below need results that hold
      // values.
      continue;
    }
    ASSERT_TRUE(c && i1 && i2) << r.in;
    EXPECT_EQ(*c, r.compact) << r.in;
    EXPECT_EQ(*i1, r.indent) << r.in;
    EXPECT_EQ(*i2, r.prefixedIndent) << r.in;
  }
}

TEST(Json, WriteIndentedAndSorted) {
  JsonValue doc = JsonValue::Object();
  // Keys are added as b then a, and z then y, against alphabetical order, so sorted and unsorted
  // output differ at both levels.
  doc.set("b", JsonValue::Array({JsonValue::Int(1), JsonValue::String("x"), JsonValue(),
                                 JsonValue::Bool(true), JsonValue::Object()}));
  JsonValue inner = JsonValue::Object();
  inner.set("z", JsonValue::Array());
  inner.set("y", JsonValue::Number(1.5));
  doc.set("a", std::move(inner));
  JsonWriteOptions o;
  o.sortKeys = true;
  // Sorting reaches into nested objects, while array items keep their order.
  EXPECT_EQ(WriteJson(doc, o).value(), "{\"a\":{\"y\":1.5,\"z\":[]},\"b\":[1,\"x\",null,true,{}]}");
  // The options object is reused from here on: sortKeys stays set while the layout fields change.
  o.indented = true;
  o.indent = "  ";
  EXPECT_EQ(WriteJson(doc, o).value(),
            "{\n  \"a\": {\n    \"y\": 1.5,\n    \"z\": []\n  },\n  \"b\": [\n    1,\n    \"x\",\n "
            "   null,\n    true,\n    {}\n  ]\n}");
  o.prefix = "##";
  o.indent = "\t";
  // Each line after the first starts with ##, closing brackets included, and then has one tab per
  // level.
  EXPECT_EQ(WriteJson(doc, o).value(),
            "{\n##\t\"a\": {\n##\t\t\"y\": 1.5,\n##\t\t\"z\": []\n##\t},\n##\t\"b\": "
            "[\n##\t\t1,\n##\t\t\"x\",\n##\t\tnull,\n##\t\ttrue,\n##\t\t{}\n##\t]\n##}");
  // Without sorting, members keep their order.
  EXPECT_EQ(WriteJson(doc).value(), R"({"b":[1,"x",null,true,{}],"a":{"z":[],"y":1.5}})");
  // Indented output equals re-indenting compact output.
  o.sortKeys = false;
  // IndentJson keeps the key order of the text it is given, so both sides must be unsorted; o
  // still holds the same prefix and tab that are passed here.
  EXPECT_EQ(WriteJson(doc, o).value(), IndentJson(WriteJson(doc).value(), "##", "\t").value());
}

}  // namespace
}  // namespace morvith::base
