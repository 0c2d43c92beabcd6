// Language tags, case mapping by language and case folding on ICU. ICU supplies the Turkish,
// Azerbaijani, Lithuanian, Greek and Dutch tailorings and the final sigma; the Afrikaans and
// Dutch apostrophe rule of title case is applied here.
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "base/name_table.h"
#include "stdlib/modules/unicode/text_forms.h"
#include "stdlib/modules/unicode/utf16_text.h"
#include "stdlib/modules/unicode/valid_runs.h"

namespace morvith::stdlib::modules::unicode {
namespace {

constexpr std::array<std::string_view, 6> kTailoredList = {"af", "az", "el", "lt", "nl", "tr"};
constexpr auto kTailored = base::PackNames<kTailoredList>();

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

bool isApostrophe(UChar32 c) { return c == '\'' || c == 0x2019; }

// The character before index `i` of `u` (i > 0), and where it starts.
UChar32 charBefore(std::u16string_view u, int32_t& i) {
  UChar32 c;
  U16_PREV(u.data(), 0, i, c);
  return c;
}

// An apostrophe at `i` that starts a word: nothing word-like stands right before it.
bool startsWord(std::u16string_view u, int32_t i) {
  if (i == 0) return true;
  UChar32 before = charBefore(u, i);
  return !(u_isalnum(before) || (U_GET_GC_MASK(before) & U_GC_M_MASK) != 0);
}

constexpr uint32_t kTitleOptions = U_TITLECASE_ADJUST_TO_CASED;

// `u` mapped by ICU's `map` (u_strToLower or u_strToUpper) under `language`'s rules; empty when
// ICU fails.
using Mapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
std::u16string mapped(std::u16string_view u, Mapper map, const char* language) {
  return WriteUtf16(u.size() + 16, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
           return map(dest, capacity, u.data(), static_cast<int32_t>(u.size()), language, status);
         }).value_or(std::u16string());
}

// Title case of `u`, each word found by `language`'s word breaks; empty when ICU fails.
std::u16string titled(std::u16string_view u, const char* language, uint32_t options) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(language, options, &status);
  if (U_FAILURE(status)) return {};
  auto out = WriteUtf16(u.size() + 16, [&](UChar* dest, int32_t capacity, UErrorCode* st) {
    return ucasemap_toTitle(map, dest, capacity, u.data(), static_cast<int32_t>(u.size()), st);
  });
  ucasemap_close(map);
  return out.value_or(std::u16string());
}

// Title case word by word, where a word right after a word-initial apostrophe stays in lower
// case ('n in Afrikaans, 's in Dutch).
std::u16string titleKeepingApostropheWords(std::u16string_view u, const char* language) {
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* words =
      ubrk_open(UBRK_WORD, language, u.data(), static_cast<int32_t>(u.size()), &status);
  if (U_FAILURE(status) || !words) {
    if (words) ubrk_close(words);
    return titled(u, language, kTitleOptions);
  }
  std::u16string out;
  int32_t start = ubrk_first(words);
  for (int32_t end = ubrk_next(words); end != UBRK_DONE; start = end, end = ubrk_next(words)) {
    std::u16string_view segment = u.substr(start, end - start);
    int32_t before = start;
    if (start > 0 && isApostrophe(charBefore(u, before)) && startsWord(u, before)) {
      out += mapped(segment, u_strToLower, language);
    } else {
      out += titled(segment, language, U_TITLECASE_WHOLE_STRING | kTitleOptions);
    }
  }
  ubrk_close(words);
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
  // "" selects the root rules (a null locale would select the process's default).
  std::string locale(language);
  bool apostropheRule = language == "af" || language == "nl";
  return MapValidRuns(s, [&](std::string_view run) {
    std::u16string u = ToUtf16(run);
    switch (mapping) {
      case CaseMapping::kLower:
        u = mapped(u, u_strToLower, locale.c_str());
        break;
      case CaseMapping::kUpper:
        u = mapped(u, u_strToUpper, locale.c_str());
        break;
      case CaseMapping::kTitle:
        u = apostropheRule ? titleKeepingApostropheWords(u, locale.c_str())
                           : titled(u, locale.c_str(), kTitleOptions);
        break;
    }
    return ToUtf8(u);
  });
}

std::string FoldCase(std::string_view s) {
  return MapValidRuns(s, [](std::string_view run) {
    std::u16string u = ToUtf16(run);
    auto folded = WriteUtf16(u.size() + 16, [&](UChar* dest, int32_t capacity, UErrorCode* st) {
      return u_strFoldCase(dest, capacity, u.data(), static_cast<int32_t>(u.size()),
                           U_FOLD_CASE_DEFAULT, st);
    });
    return ToUtf8(folded.value_or(std::u16string()));
  });
}

}  // namespace morvith::stdlib::modules::unicode
