/*
 * Checks the text functions of the unicode module by calling them by name and comparing the
 * printed (value, error) pair with the expected text. Most cases are table rows that ExpectRows
 * sends through Call and Show. Normalisation is also compared with the output of the external
 * uconv tool, which must be installed where the tests run. The last test checks the help texts of
 * the registered functions. No test relies on another having run before it.
 */
#include "stdlib/modules/unicode/unicode.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "module_test_support.h"
#include "pipe_support.h"
#include "stdlib/library.h"

namespace morvith::stdlib::modules::unicode {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Returns the raw bytes of a result, without the quotes and escapes that Show adds, so that they
// can be compared with another program's output. An error becomes text starting with "!", which
// makes the comparison fail visibly instead of reading a string that is not there.
std::string Text(const Value& tuple) {
  const auto& t = *tuple.as<value::Tuple>();
  if (!t[1].isNull()) return "!" + t[1].Inspect();
  return std::string(t[0].as<value::String>()->view());
}

// FromRunes checks its elements in order. 1114112 is 0x110000, one past the last code point, and
// is refused like -1. The surrogate 55296 (0xD800) is in range, so it gives U+FFFD and no error.
TEST(UnicodeModule, CodePoints) {
  // With start 2 and this length, start + length does not fit in int64_t. Substring has to limit
  // the length to what is left, which gives "llo".
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  std::vector<Row> rows = {
      {"RuneCount", {S("h\u00e9llo")}, "(5, None)"},
      {"RuneCount", {S("he\u0301llo")}, "(6, None)"},
      {"RuneCount",
       {S("a\xff"
          "b")},
       "(3, None)"},
      {"RuneCount", {S("")}, "(0, None)"},
      {"IsValidUTF8", {S("\xed\xa0\x80")}, "(false, None)"},
      {"IsValidUTF8", {S("\xc0\x80")}, "(false, None)"},
      {"IsValidUTF8", {S("")}, "(true, None)"},
      {"ToRunes",
       {S("a\xff"
          "b")},
       "([97, 65533, 98], None)"},
      {"ToRunes", {S("")}, "([], None)"},
      {"FromRunes", {A({I(97), I(65533), I(98)})}, "(\"a\ufffdb\", None)"},
      {"FromRunes", {A({I(72), I(105)})}, "(\"Hi\", None)"},
      {"FromRunes", {A({I(55296)})}, "(\"\ufffd\", None)"},
      {"FromRunes", {A({})}, "(\"\", None)"},
      {"FromRunes", {A({I(-1)})}, "(None, !invalid rune value: -1)"},
      {"FromRunes", {A({I(1114112)})}, "(None, !invalid rune value: 1114112)"},
      {"FromRunes", {A({I(72), F(1.5)})}, "(None, !unicode.FromRunes requires array of integers)"},
      {"FromRunes", {A({I(-5), F(1.5)})}, "(None, !invalid rune value: -5)"},  // first fault wins
      {"FromRunes", {S("x")}, "(None, !unicode.FromRunes requires array argument)"},
      {"Substring", {S("h\u00e9llo"), I(1), I(3)}, "(\"\u00e9ll\", None)"},
      {"Substring", {S("h\u00e9llo"), I(5), I(2)}, "(\"\", None)"},
      {"Substring", {S("h\u00e9llo"), I(2), I(kMax)}, "(\"llo\", None)"},
      {"Substring",
       {S("a\xff"
          "bc"),
        I(1), I(2)},
       "(\"\ufffdb\", None)"},
      {"Substring", {S("x"), I(-1), I(1)}, "(None, !start and length must be non-negative)"},
      {"Substring", {S("x"), I(0), I(-1)}, "(None, !start and length must be non-negative)"},
      {"Substring",
       {S("x"), I(0)},
       "(None, !unicode.Substring requires exactly three arguments (string, start, length))"},
      {"Substring",
       {S("x"), F(0), I(1)},
       "(None, !unicode.Substring requires string, int, int arguments)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(UnicodeModule, NormalisationAgreesWithUconv) {
  // The samples cover composed and decomposed accents, ligatures, Hangul, and compatibility
  // characters. The same two marks appear in both orders, which must normalise to one order.
  // U+0958 stays decomposed even in NFC.
  const std::string samples[] = {
      "\u00e9",
      "e\u0301",
      "\ufb01",
      "\u212b",
      "A\u030a",
      "\ud55c\uad6d\uc5b4",
      "\u1100\u1161\u11a8",
      "a\u0301\u0323",
      "a\u0323\u0301",
      "\u1e9b\u0323",
      "\u2460\u338f",
      "\uff76\uff9e",
      "\u2126",
      "\u00bd \u01c6 \u2075",
      "plain ASCII",
      "\u0958\u0929",
      "\u00c5ngstr\u00f6m caf\u00e9",
  };
  std::string all;
  // A newline does not change or combine under normalisation, so it keeps the samples apart. One
  // uconv run per form is then enough for the whole list.
  for (const std::string& s : samples) all += s + "\n";
  struct Form {
    std::string_view fn, transliterator;
  };
  const Form forms[] = {{"NormalizeNFC", "Any-NFC"},
                        {"NormalizeNFD", "Any-NFD"},
                        {"NormalizeNFKC", "Any-NFKC"},
                        {"NormalizeNFKD", "Any-NFKD"}};
  for (const Form& f : forms) {
    // The -x option applies the named ICU transliterator, and both encodings are set so that the
    // locale of the machine plays no part.
    std::string want = Pipe("uconv -f UTF-8 -t UTF-8 -x " + std::string(f.transliterator), all);
    std::string got;
    for (const std::string& s : samples) got += Text(Call(f.fn, {S(s)})) + "\n";
    EXPECT_EQ(got, want) << f.fn;
  }
  std::vector<Row> rows = {
      {"NormalizeNFD", {S("\u00e9")}, "(\"e\u0301\", None)"},
      {"NormalizeNFC", {S("e\u0301")}, "(\"\u00e9\", None)"},
      {"NormalizeNFKC", {S("\ufb01")}, "(\"fi\", None)"},
      {"NormalizeNFC", {S("\ufb01")}, "(\"\ufb01\", None)"},
      // Bytes that are not UTF-8 pass unchanged, and the text around them is still normalised.
      {"NormalizeNFC",
       {S("e\u0301\xff"
          "e\u0301")},
       "(\"\u00e9\\xff\u00e9\", None)"},
      {"NormalizeNFKD", {}, "(None, !normalization requires exactly one argument)"},
      {"NormalizeNFC", {I(1)}, "(None, !normalization requires string argument)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(UnicodeModule, CaseMappingByLanguage) {
  // The language changes the result: "i" becomes U+0130 for tr and az but "I" for en, Greek
  // capitals lose their accents under el, and Dutch title case raises both letters of "ij". Other
  // rules hold without a language, such as the final sigma under "und". Title case also lowers the
  // rest of each word, so "hELLO" gives "Hello". A leading 'n or 's stays small in Afrikaans and
  // Dutch, but not in English.
  std::vector<Row> rows = {
      {"ToUpperLocale", {S("istanbul"), S("tr")}, "(\"\u0130STANBUL\", None)"},
      {"ToUpperLocale", {S("istanbul"), S("en")}, "(\"ISTANBUL\", None)"},
      {"ToUpperLocale", {S("i"), S("az-Latn")}, "(\"\u0130\", None)"},
      {"ToUpperLocale", {S("i"), S("TR")}, "(\"\u0130\", None)"},
      {"ToLowerLocale", {S("I"), S("tr")}, "(\"\u0131\", None)"},
      {"ToLowerLocale", {S("\u0130"), S("tr")}, "(\"i\", None)"},
      {"ToLowerLocale", {S("\u0130"), S("en")}, "(\"i\u0307\", None)"},
      {"ToLowerLocale", {S("I"), S("en_US")}, "(\"i\", None)"},
      {"ToUpperLocale", {S("stra\u00dfe"), S("en")}, "(\"STRASSE\", None)"},
      {"ToUpperLocale",
       {S("\u03ac\u03b4\u03b5\u03b9\u03b1"), S("el")},
       "(\"\u0391\u0394\u0395\u0399\u0391\", None)"},
      {"ToUpperLocale",
       {S("\u03ac\u03b4\u03b5\u03b9\u03b1"), S("en")},
       "(\"\u0386\u0394\u0395\u0399\u0391\", None)"},
      {"ToLowerLocale",
       {S("\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3"), S("und")},
       "(\"\u03bf\u03b4\u03bf\u03c2 \u03bf\u03b4\u03bf\u03c2\", None)"},
      {"ToLowerLocale", {S("\u00cc"), S("lt")}, "(\"i\u0307\u0300\", None)"},
      {"ToUpperLocale", {S("i\u0307"), S("lt")}, "(\"I\", None)"},
      {"ToTitleLocale", {S("hELLO wORLD"), S("en")}, "(\"Hello World\", None)"},
      {"ToTitleLocale", {S("ijsland"), S("nl")}, "(\"IJsland\", None)"},
      {"ToTitleLocale", {S("ijsland"), S("en")}, "(\"Ijsland\", None)"},
      {"ToTitleLocale", {S("'n man"), S("af")}, "(\"'n Man\", None)"},
      {"ToTitleLocale",
       {S("\u2019s avonds rock'n'roll"), S("nl")},
       "(\"\u2019s Avonds Rock'n'roll\", None)"},
      {"ToTitleLocale", {S("'n man"), S("en")}, "(\"'N Man\", None)"},
      {"ToTitleLocale",
       {S("\u039f\u0394\u039f\u03a3"), S("el")},
       "(\"\u039f\u03b4\u03bf\u03c2\", None)"},
      // Bytes that are not UTF-8 pass unchanged.
      {"ToUpperLocale",
       {S("a\xff"
          "b"),
        S("en")},
       "(\"A\\xffB\", None)"},
      {"ToLowerLocale", {S("x"), S("")}, "(None, !invalid locale: )"},
      {"ToLowerLocale", {S("x"), S("xx-!!")}, "(None, !invalid locale: xx-!!)"},
      {"ToUpperLocale", {S("x"), S("xx")}, "(None, !invalid locale: xx)"},
      {"ToTitleLocale", {S("x"), S("en-QQ")}, "(None, !invalid locale: en-QQ)"},
      {"ToTitleLocale", {S("x"), S("en--US")}, "(None, !invalid locale: en--US)"},
      {"ToLowerLocale",
       {S("x")},
       "(None, !unicode.ToLowerLocale requires exactly two arguments (string, locale))"},
      {"ToUpperLocale", {S("x"), I(1)}, "(None, !unicode.ToUpperLocale requires string arguments)"},
  };
  // Tags match in either case and with an underscore, so "TR" and "en_US" work. An empty tag, an
  // empty subtag as in "en--US", and an unknown language or region are errors rather than a fall
  // back to default rules.
  ExpectRows(rows, Call, Show);
}

TEST(UnicodeModule, ClassesComparisonAndAccents) {
  // The class tests want exactly one rune, so "" and "ab" are errors, while a lone stray byte
  // counts as one rune and is simply not a letter. IsDigit accepts decimal digits of other scripts
  // but not fractions or Roman numerals. IsPunct leaves out "+" and "$", which Unicode classes as
  // symbols.
  std::vector<Row> rows = {
      {"IsLetter", {S("\u00e9")}, "(true, None)"},
      {"IsLetter", {S("")}, "(None, !unicode.IsLetter requires single-rune string)"},
      {"IsLetter", {S("ab")}, "(None, !unicode.IsLetter requires single-rune string)"},
      {"IsLetter", {S("\xff")}, "(false, None)"},
      {"IsDigit", {S("\u0663")}, "(true, None)"},
      {"IsDigit", {S("\u00bd")}, "(false, None)"},
      {"IsDigit", {S("\u2167")}, "(false, None)"},
      {"IsSpace", {S("\u00a0")}, "(true, None)"},
      {"IsSpace", {S("\u200b")}, "(false, None)"},
      {"IsSpace", {S("\u3000")}, "(true, None)"},
      {"IsPunct", {S("+")}, "(false, None)"},
      {"IsPunct", {S("!")}, "(true, None)"},
      {"IsPunct", {S("$")}, "(false, None)"},
      {"IsPunct", {S("\u00bf")}, "(true, None)"},
      {"IsPunct", {}, "(None, !unicode.IsPunct requires exactly one argument)"},
      {"IsSpace", {I(32)}, "(None, !unicode.IsSpace requires string argument)"},
      {"CompareIgnoreCase", {S("Stra\u00dfe"), S("STRASSE")}, "(0, None)"},
      {"CompareIgnoreCase", {S("\ufb01le"), S("FILE")}, "(0, None)"},
      {"CompareIgnoreCase", {S("apple"), S("Banana")}, "(-1, None)"},
      {"CompareIgnoreCase", {S("b"), S("A")}, "(1, None)"},
      {"CompareIgnoreCase", {S("ab"), S("AB\xff")}, "(-1, None)"},
      {"CompareIgnoreCase",
       {S("a")},
       "(None, !unicode.CompareIgnoreCase requires exactly two arguments)"},
      {"RemoveAccents", {S("Cr\u00e8me Br\u00fbl\u00e9e")}, "(\"Creme Brulee\", None)"},
      {"RemoveAccents", {S("\u00c5ngstr\u00f6m")}, "(\"Angstrom\", None)"},
      {"RemoveAccents",
       {S("\u00f8 \u0142 \u00df \ufb01")},
       "(\"\u00f8 \u0142 \u00df \ufb01\", None)"},
      // Nonspacing marks of every script go; spacing marks stay.
      {"RemoveAccents",
       {S("\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd \u0915\u094d \u0915\u093e")},
       "(\"\u05e9\u05dc\u05d5\u05dd \u0915 \u0915\u093e\", None)"},
      {"RemoveAccents", {S("a\xff")}, "(\"a\ufffd\", None)"},
      {"RemoveAccents", {}, "(None, !unicode.RemoveAccents requires exactly one argument)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(UnicodeModule, HelpTexts) {
  const value::Module& m = ModuleOf<Module>();
  // Adding or removing a module function means changing this number.
  ASSERT_EQ(m.Functions().size(), 18u);
  for (const auto& [name, fn] : m.Functions().entries()) {
    // The text must open with the function's own name and a space, and its syntax block must show
    // the call with the module prefix. A help text copied from another function fails here.
    EXPECT_TRUE(fn->Doc().starts_with(name + " ")) << name;
    EXPECT_NE(fn->Doc().find("\n\nSyntax:\n  unicode." + name + "("), std::string::npos) << name;
  }
  // One full text is compared exactly, which fixes the order of the sections, the indentation and
  // the blank lines that the loop above does not look at.
  EXPECT_EQ(m.Functions().Find("Substring")->Doc(),
            "Substring returns a substring by rune position (Unicode-aware).\n\n"
            "Syntax:\n"
            "  unicode.Substring(s string, start int, length int) (string, error)\n\n"
            "Parameters:\n"
            "  s string - The source string\n"
            "  start int - Rune index to start from (0-based)\n"
            "  length int - Number of runes to include\n\n"
            "Returns:\n"
            "  string - The substring\n"
            "  error - None on success, error on failure");
}

}  // namespace
}  // namespace morvith::stdlib::modules::unicode
