/*
 * Gives scripts text functions that work on code points instead of bytes. Each one checks the
 * argument count, then the types, and only then computes, handing back its outcome through Ok or
 * Fail so that a bad call yields an error value. Counting, slicing and character classes rest on
 * the UTF-8 decoder in base, while normalisation, case mapping and accent removal go to the
 * ICU-backed functions of text_forms.h. Shared helpers take a form, mapping or class test as a
 * parameter, and the module table at the end binds them to script names. No state is kept between
 * calls.
 */
#include "stdlib/modules/unicode/unicode.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "stdlib/library.h"
#include "stdlib/modules/unicode/text_forms.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::unicode {
namespace {

using value::Array;

// Turns the text into an array so that callers can index by code point. The byte length is an
// upper limit for the number of runes, so the reserve rules out reallocation. The loop relies on
// DecodeRune consuming at least one byte of non-empty input; a size of zero would make it run
// forever.
std::vector<char32_t> decodeAll(std::string_view s) {
  std::vector<char32_t> runes;
  runes.reserve(s.size());
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    runes.push_back(d.rune);
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  return runes;
}

// The one String argument of `fn`, or the failure tuple with its count or type message.
std::expected<std::string_view, Value> oneString(Args args, std::string_view fn) {
  // The count is tested before args[0] is touched, since the list may be empty. The error side
  // holds the finished failure value, so callers return s.error() as it is.
  if (args.size() != 1) return std::unexpected(Fail(Requires(fn, 1)));
  const auto* s = args[0].as<value::String>();
  if (!s) return std::unexpected(Fail(RequiresType(fn, "string argument")));
  // The view points into the argument's own storage, so it may be used only while that argument is
  // alive.
  return s->view();
}

// Counts code points, not bytes or visible characters: "é" is 1 when stored as U+00E9 but 2 when
// stored as "e" plus U+0301.
Value RuneCount(Args args) {
  auto s = oneString(args, "unicode.RuneCount");
  if (!s) return s.error();
  return Ok(Value::Integer(static_cast<int64_t>(base::RuneCount(*s))));
}

// Invalid text is a normal false result here; the error half is reserved for a wrong argument
// count or type.
Value IsValidUTF8(Args args) {
  auto s = oneString(args, "unicode.IsValidUTF8");
  if (!s) return s.error();
  return Ok(base::ValidString(*s) ? value::TrueValue : value::FalseValue);
}

Value ToRunes(Args args) {
  auto s = oneString(args, "unicode.ToRunes");
  if (!s) return s.error();
  std::vector<char32_t> runes = decodeAll(*s);
  // The capacity is exact because decoding has finished, so appending one integer per rune needs
  // no regrowth. An empty string gives an empty array.
  auto out = Array::NewArrayWithCapacity(static_cast<int64_t>(runes.size()));
  for (char32_t r : runes) out->Elements().push_back(Value::Integer(r));
  return Ok(Value(std::move(out)));
}

// The first unsuitable element ends the call with an error, and the text built so far is
// discarded. An empty array gives an empty string.
Value FromRunes(Args args) {
  if (args.size() != 1) return Fail(Requires("unicode.FromRunes", 1));
  const auto* a = args[0].as<Array>();
  if (!a) return Fail(RequiresType("unicode.FromRunes", "array argument"));
  std::string out;
  for (const Value& e : value::ElementsView(*a)) {
    if (!e.isInteger()) return Fail(RequiresType("unicode.FromRunes", "array of integers"));
    int64_t r = e.asInteger();
    // The range is checked on the 64-bit value before it is narrowed to char32_t. Without that,
    // 4294967361 (2^32 + 65) would wrap to 65 and silently become "A".
    if (r < 0 || r > int64_t{base::kMaxRune})
      return Fail("invalid rune value: " + std::to_string(r));
    base::AppendRune(out, static_cast<char32_t>(r));  // surrogates become U+FFFD
  }
  return Ok(value::MakeString(out));
}

// Positions and lengths count runes. The whole string is decoded first, so the cost grows with the
// full text even for a short slice near its start.
Value Substring(Args args) {
  if (args.size() != 3) {
    return Fail(Requires("unicode.Substring", 3, "string, start, length"));
  }
  const auto* s = args[0].as<value::String>();
  if (!s || !args[1].isInteger() || !args[2].isInteger()) {
    return Fail(RequiresType("unicode.Substring", "string, int, int arguments"));
  }
  int64_t start = args[1].asInteger();
  int64_t length = args[2].asInteger();
  // Negative numbers are refused here, which the bounds arithmetic and the index cast further down
  // depend on.
  if (start < 0 || length < 0) return Fail("start and length must be non-negative");
  std::vector<char32_t> runes = decodeAll(s->view());
  auto count = static_cast<int64_t>(runes.size());
  std::string out;
  // A start at or past the end is not an error; the result is then the empty string.
  if (start < count) {
    // Comparing length with the runes left avoids computing start + length when that could
    // overflow. For "héllo" with start 1, four runes remain: length 2 gives end 3 and "él", while
    // length 10 is cut to end 5 and "éllo".
    int64_t end = length >= count - start ? count : start + length;
    for (int64_t i = start; i < end; ++i) base::AppendRune(out, runes[static_cast<size_t>(i)]);
  }
  return Ok(value::MakeString(out));
}

// Shared body of the four normalisation functions. It is not told which one was called, so its
// messages speak of normalization in general.
Value normalizeWith(NormalForm form, Args args) {
  if (args.size() != 1) return Fail("normalization requires exactly one argument");
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail("normalization requires string argument");
  return Ok(value::MakeString(Normalize(s->view(), form)));
}

// Shared body of the three locale functions; fn is the full script name and is used only in the
// error messages.
Value mapCase(CaseMapping mapping, std::string_view fn, Args args) {
  if (args.size() != 2) return Fail(Requires(fn, 2, "string, locale"));
  const auto* s = args[0].as<value::String>();
  const auto* locale = args[1].as<value::String>();
  if (!s || !locale) return Fail(RequiresType(fn, "string arguments"));
  // The tag must be resolved before mapping, because MapCase expects a rule language and not a raw
  // tag. "tr-TR" yields "tr", while "en-US" yields an empty string, which is a success meaning the
  // language-independent rules. Only nullopt, as for an empty or malformed tag, is an error, so
  // test the optional and not the string inside it.
  std::optional<std::string> rules = CaseRulesFor(locale->view());
  if (!rules) return Fail("invalid locale: " + std::string(locale->view()));
  return Ok(value::MakeString(MapCase(s->view(), mapping, *rules)));
}

// Shared body of the character class functions, with the test passed in as a plain function
// pointer.
Value classify(bool (*inClass)(char32_t), std::string_view fn, Args args) {
  auto s = oneString(args, fn);
  if (!s) return s.error();
  base::DecodedRune d = base::DecodeRune(*s);
  // The string is a single rune exactly when the first decoded rune uses up all its bytes. "é" as
  // U+00E9 takes 2 of 2 and passes; "ab" takes 1 of 2 and fails, as does "e" followed by a
  // combining accent. The decoder runs before the empty test, so it has to accept an empty view.
  if (s->empty() || static_cast<size_t>(d.size) != s->size()) {
    return Fail(RequiresType(fn, "single-rune string"));
  }
  // A lone bad byte reads as U+FFFD, which is in none of the classes.
  return Ok(inClass(d.rune) ? value::TrueValue : value::FalseValue);
}

// Both sides are folded and then compared byte by byte, which for UTF-8 is code point order and
// not a language's alphabetical order. Folding may lengthen text, so "ß" and "SS" both become "ss"
// and compare equal. Nothing is normalised, so composed and decomposed forms of "é" differ.
Value CompareIgnoreCase(Args args) {
  if (args.size() != 2) return Fail(Requires("unicode.CompareIgnoreCase", 2));
  const auto* a = args[0].as<value::String>();
  const auto* b = args[1].as<value::String>();
  if (!a || !b) return Fail(RequiresType("unicode.CompareIgnoreCase", "string arguments"));
  int c = FoldCase(a->view()).compare(FoldCase(b->view()));
  // compare promises only the sign of its result, so it is reduced to the documented -1, 0 or 1.
  return Ok(Value::Integer(c < 0 ? -1 : c > 0 ? 1 : 0));
}

// Bytes that are not valid UTF-8 do not cause an error here; they come back as U+FFFD.
Value RemoveAccentsFn(Args args) {
  auto s = oneString(args, "unicode.RemoveAccents");
  if (!s) return s.error();
  return Ok(value::MakeString(RemoveAccents(*s)));
}

}  // namespace

value::Ref<value::Module> Module() {
  const std::string_view ret = kErrorReturnLine;
  // Each entry joins a script name, its help text and the function to run. The lambdas capture
  // nothing and only fix the form, mapping or class test for a shared helper. The qualified name
  // passed along with some of them appears in error messages, so it has to be changed together
  // with the entry's own name.
  return MakeModule(
      "unicode",
      {
          {"RuneCount",
           Help("RuneCount", "returns the number of Unicode code points (runes) in a UTF-8 string.")
               .Syntax("unicode.RuneCount(s string) (int, error)")
               .Section("Parameters", {"s string - The string to count"})
               .Section("Returns", {"int - Number of runes", ret})
               .Section("Example", {"n, err := unicode.RuneCount(\"héllo\")  // 5"}),
           RuneCount},
          {"IsValidUTF8",
           Help("IsValidUTF8", "reports whether a string is valid UTF-8.")
               .Syntax("unicode.IsValidUTF8(s string) (boolean, error)")
               .Section("Parameters", {"s string - The string to check"})
               .Section("Returns", {"boolean - true if s is valid UTF-8", ret}),
           IsValidUTF8},
          {"ToRunes",
           Help("ToRunes",
                "converts a UTF-8 string to an array of rune values (Unicode code points).")
               .Syntax("unicode.ToRunes(s string) (array, error)")
               .Section("Parameters", {"s string - The string to convert"})
               .Section("Returns", {"array - The code points as integers", ret}),
           ToRunes},
          {"FromRunes",
           Help("FromRunes", "converts an array of rune values (integers) to a UTF-8 string.")
               .Syntax("unicode.FromRunes(values array) (string, error)")
               .Section("Parameters", {"values array - Code points as integers (0 to 1114111)"})
               .Section("Returns", {"string - The UTF-8 encoded text", ret}),
           FromRunes},
          {"Substring",
           Help("Substring", "returns a substring by rune position (Unicode-aware).")
               .Syntax("unicode.Substring(s string, start int, length int) (string, error)")
               .Section("Parameters", {"s string - The source string",
                                       "start int - Rune index to start from (0-based)",
                                       "length int - Number of runes to include"})
               .Section("Returns", {"string - The substring", ret}),
           Substring},
          {"NormalizeNFC",
           Help("NormalizeNFC", "applies Unicode NFC normalization (composed form).")
               .Syntax("unicode.NormalizeNFC(s string) (string, error)"),
           [](Args a) { return normalizeWith(NormalForm::kNFC, a); }},
          {"NormalizeNFD",
           Help("NormalizeNFD", "applies Unicode NFD normalization (decomposed form).")
               .Syntax("unicode.NormalizeNFD(s string) (string, error)"),
           [](Args a) { return normalizeWith(NormalForm::kNFD, a); }},
          {"NormalizeNFKC",
           Help("NormalizeNFKC", "applies Unicode NFKC normalization (compatibility composed).")
               .Syntax("unicode.NormalizeNFKC(s string) (string, error)"),
           [](Args a) { return normalizeWith(NormalForm::kNFKC, a); }},
          {"NormalizeNFKD",
           Help("NormalizeNFKD", "applies Unicode NFKD normalization (compatibility decomposed).")
               .Syntax("unicode.NormalizeNFKD(s string) (string, error)"),
           [](Args a) { return normalizeWith(NormalForm::kNFKD, a); }},
          {"ToLowerLocale",
           Help("ToLowerLocale", "lowercases text using locale-specific rules.")
               .Syntax("unicode.ToLowerLocale(s string, locale string) (string, error)")
               .Section("Parameters",
                        {"s string - The text to convert",
                         "locale string - A BCP 47 language tag, e.g. \"tr\" or \"en-US\""})
               .Section("Returns", {"string - The lowercased text", ret}),
           [](Args a) { return mapCase(CaseMapping::kLower, "unicode.ToLowerLocale", a); }},
          {"ToUpperLocale",
           Help("ToUpperLocale", "uppercases text using locale-specific rules.")
               .Syntax("unicode.ToUpperLocale(s string, locale string) (string, error)"),
           [](Args a) { return mapCase(CaseMapping::kUpper, "unicode.ToUpperLocale", a); }},
          {"ToTitleLocale",
           Help("ToTitleLocale", "title-cases text using locale-specific rules.")
               .Syntax("unicode.ToTitleLocale(s string, locale string) (string, error)"),
           [](Args a) { return mapCase(CaseMapping::kTitle, "unicode.ToTitleLocale", a); }},
          {"IsLetter",
           Help("IsLetter", "reports whether a single-rune string is a Unicode letter.")
               .Syntax("unicode.IsLetter(s string) (boolean, error)")
               .Section("Parameters", {"s string - A string holding exactly one rune"})
               .Section("Returns", {"boolean - true if the rune is a letter", ret}),
           [](Args a) { return classify(base::IsLetter, "unicode.IsLetter", a); }},
          {"IsDigit",
           Help("IsDigit", "reports whether a single-rune string is a Unicode digit.")
               .Syntax("unicode.IsDigit(s string) (boolean, error)"),
           [](Args a) { return classify(base::IsDigit, "unicode.IsDigit", a); }},
          {"IsSpace",
           Help("IsSpace", "reports whether a single-rune string is Unicode whitespace.")
               .Syntax("unicode.IsSpace(s string) (boolean, error)"),
           [](Args a) { return classify(base::IsSpace, "unicode.IsSpace", a); }},
          {"IsPunct",
           Help("IsPunct", "reports whether a single-rune string is Unicode punctuation.")
               .Syntax("unicode.IsPunct(s string) (boolean, error)"),
           [](Args a) { return classify(base::IsPunct, "unicode.IsPunct", a); }},
          {"CompareIgnoreCase",
           Help("CompareIgnoreCase",
                "compares two strings case-insensitively using Unicode simple folding.")
               .Syntax("unicode.CompareIgnoreCase(a string, b string) (int, error)")
               .Section("Returns",
                        {"int - -1 if a<b, 0 if equal, 1 if a>b (case-insensitive)", ret}),
           CompareIgnoreCase},
          {"RemoveAccents",
           Help("RemoveAccents",
                "removes diacritical marks (accents) from characters using NFD + mark removal "
                "+ NFC.")
               .Syntax("unicode.RemoveAccents(s string) (string, error)"),
           RemoveAccentsFn},
      });
}

}  // namespace morvith::stdlib::modules::unicode
