// Language tags, case mapping by language and case folding on ICU. ICU supplies the Turkish,
// Azerbaijani, Lithuanian, Greek and Dutch tailorings and the final sigma; the Afrikaans and
// Dutch apostrophe rule of title case is applied here.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "stdlib/modules/unicode/text_forms.h"
#include "stdlib/modules/unicode/valid_runs.h"

namespace morvith::stdlib::modules::unicode {
namespace {

constexpr std::array<std::string_view, 6> kTailored = {"af", "az", "el", "lt", "nl", "tr"};

// ICU's display names in English exist exactly for the subtags its tables know.
using DisplayFn = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);
bool known(const char* localeId, DisplayFn display) {
  UChar name[512];
  UErrorCode status = U_ZERO_ERROR;
  display(localeId, "en", name, 512, &status);
  return U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
}

using Part = int32_t (*)(const char*, char*, int32_t, UErrorCode*);
std::string part(const char* localeId, Part get) {
  char buf[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = get(localeId, buf, sizeof buf, &status);
  if (U_FAILURE(status) || n <= 0) return {};
  return std::string(buf, static_cast<size_t>(std::min<int32_t>(n, sizeof buf - 1)));
}

icu::UnicodeString toUnicode(std::string_view run) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool isApostrophe(UChar32 c) { return c == '\'' || c == 0x2019; }

// An apostrophe at `i` that starts a word: nothing word-like stands right before it.
bool startsWord(const icu::UnicodeString& u, int32_t i) {
  if (i == 0) return true;
  UChar32 before = u.char32At(u.moveIndex32(i, -1));
  return !(u_isalnum(before) || (U_GET_GC_MASK(before) & U_GC_M_MASK) != 0);
}

constexpr uint32_t kTitleOptions = U_TITLECASE_ADJUST_TO_CASED;

// Title case word by word, where a word right after a word-initial apostrophe stays in lower
// case ('n in Afrikaans, 's in Dutch).
icu::UnicodeString titleKeepingApostropheWords(const icu::UnicodeString& u,
                                               const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
  if (U_FAILURE(status) || !words) {
    icu::UnicodeString t(u);
    return t.toTitle(nullptr, locale, kTitleOptions);
  }
  words->setText(u);
  icu::UnicodeString out;
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE;
       start = end, end = words->next()) {
    icu::UnicodeString segment(u, start, end - start);
    int32_t before = start > 0 ? u.moveIndex32(start, -1) : -1;
    if (before >= 0 && isApostrophe(u.char32At(before)) && startsWord(u, before)) {
      segment.toLower(locale);
    } else {
      segment.toTitle(nullptr, locale, U_TITLECASE_WHOLE_STRING | kTitleOptions);
    }
    out += segment;
  }
  return out;
}

}  // namespace

std::optional<std::string> CaseRulesFor(std::string_view tag) {
  if (tag.empty() || tag.size() > 256) return std::nullopt;
  std::string text(tag);
  for (char& c : text)
    if (c == '_') c = '-';
  char id[ULOC_FULLNAME_CAPACITY];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_forLanguageTag(text.c_str(), id, sizeof id, &parsed, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
      parsed != static_cast<int32_t>(text.size()) || n < 0) {
    return std::nullopt;
  }
  std::string language = part(id, uloc_getLanguage);
  std::string first = text.substr(0, text.find('-'));
  for (char& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (language.empty() ? first != "und" : !known(id, uloc_getDisplayLanguage)) {
    return std::nullopt;
  }
  if (!part(id, uloc_getScript).empty() && !known(id, uloc_getDisplayScript)) return std::nullopt;
  if (!part(id, uloc_getCountry).empty() && !known(id, uloc_getDisplayCountry)) {
    return std::nullopt;
  }
  std::string variants = part(id, uloc_getVariant);
  for (size_t at = 0; at < variants.size();) {
    size_t end = variants.find('_', at);
    if (end == std::string::npos) end = variants.size();
    std::string probe = "und__" + variants.substr(at, end - at);
    if (!known(probe.c_str(), uloc_getDisplayVariant)) return std::nullopt;
    at = end + 1;
  }
  for (std::string_view rules : kTailored)
    if (language == rules) return language;
  return std::string();
}

std::string MapCase(std::string_view s, CaseMapping mapping, std::string_view language) {
  icu::Locale locale =
      language.empty() ? icu::Locale::getRoot() : icu::Locale(std::string(language).c_str());
  bool apostropheRule = language == "af" || language == "nl";
  return MapValidRuns(s, [&](std::string_view run) {
    icu::UnicodeString u = toUnicode(run);
    switch (mapping) {
      case CaseMapping::kLower:
        u.toLower(locale);
        break;
      case CaseMapping::kUpper:
        u.toUpper(locale);
        break;
      case CaseMapping::kTitle:
        if (apostropheRule) {
          u = titleKeepingApostropheWords(u, locale);
        } else {
          u.toTitle(nullptr, locale, kTitleOptions);
        }
        break;
    }
    return toUtf8(u);
  });
}

std::string FoldCase(std::string_view s) {
  return MapValidRuns(s, [](std::string_view run) {
    icu::UnicodeString u = toUnicode(run);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(u);
  });
}

}  // namespace morvith::stdlib::modules::unicode
