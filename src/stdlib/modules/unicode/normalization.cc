// Normalisation forms and accent removal on ICU's normalizers.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include "stdlib/modules/unicode/text_forms.h"
#include "stdlib/modules/unicode/utf16_text.h"
#include "stdlib/modules/unicode/valid_runs.h"

namespace morvith::stdlib::modules::unicode {
namespace {

// The returned normalizers are shared instances owned by ICU and must not be closed. The status is
// not passed on: a null pointer is how the caller learns of a failure.
const UNormalizer2* normalizer(NormalForm form) {
  UErrorCode status = U_ZERO_ERROR;
  switch (form) {
    case NormalForm::kNFC:
      return unorm2_getNFCInstance(&status);
    case NormalForm::kNFD:
      return unorm2_getNFDInstance(&status);
    case NormalForm::kNFKC:
      return unorm2_getNFKCInstance(&status);
    case NormalForm::kNFKD:
      return unorm2_getNFKDInstance(&status);
  }
  return nullptr;
}

// `run` must be well-formed UTF-8. The text unchanged should the normalizer fail.
std::u16string normalized(std::string_view run, NormalForm form) {
  std::u16string u = ToUtf16(run);
  const UNormalizer2* n = normalizer(form);
  if (!n) return u;
  // The 16 spare units let short texts grow without a second pass; a longer result makes
  // WriteUtf16 call the lambda again with the exact size.
  auto out = WriteUtf16(u.size() + 16, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return unorm2_normalize(n, u.data(), static_cast<int32_t>(u.size()), dest, capacity, status);
  });
  return out ? std::move(*out) : u;
}

}  // namespace

std::string Normalize(std::string_view s, NormalForm form) {
  return MapValidRuns(s, [form](std::string_view run) { return ToUtf8(normalized(run, form)); });
}

std::string RemoveAccents(std::string_view s) {
  // The callback copies valid runs as they are; the call serves to turn bad bytes into U+FFFD,
  // which gives normalized the well-formed input it requires.
  std::string clean = MapValidRuns(
      s, [](std::string_view run) { return std::string(run); },
      /*replaceInvalid=*/true);
  std::u16string decomposed = normalized(clean, NormalForm::kNFD);
  std::u16string kept;
  const auto length = static_cast<int32_t>(decomposed.size());
  // U16_NEXT advances i by one unit, or by two for a surrogate pair, so the loop header has no
  // increment.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(decomposed.data(), i, length, c);
    // After NFD, U+00E9 is "e" followed by U+0301, and only the "e" is kept. Spacing and enclosing
    // marks belong to other categories and stay.
    if (u_charType(c) != U_NON_SPACING_MARK) {
      if (U_IS_BMP(c)) {
        kept += static_cast<char16_t>(c);
      } else {
        kept += U16_LEAD(c);
        kept += U16_TRAIL(c);
      }
    }
  }
  // Recomposes what NFD split for reasons other than accents, such as Hangul syllables.
  return Normalize(ToUtf8(kept), NormalForm::kNFC);
}

}  // namespace morvith::stdlib::modules::unicode
