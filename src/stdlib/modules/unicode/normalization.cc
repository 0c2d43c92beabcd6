// Normalisation forms and accent removal on ICU's normalizers.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "stdlib/modules/unicode/text_forms.h"
#include "stdlib/modules/unicode/valid_runs.h"

namespace morvith::stdlib::modules::unicode {
namespace {

const icu::Normalizer2* normalizer(NormalForm form) {
  UErrorCode status = U_ZERO_ERROR;
  switch (form) {
    case NormalForm::kNFC:
      return icu::Normalizer2::getNFCInstance(status);
    case NormalForm::kNFD:
      return icu::Normalizer2::getNFDInstance(status);
    case NormalForm::kNFKC:
      return icu::Normalizer2::getNFKCInstance(status);
    case NormalForm::kNFKD:
      return icu::Normalizer2::getNFKDInstance(status);
  }
  return nullptr;
}

// `run` must be well-formed UTF-8.
icu::UnicodeString normalized(std::string_view run, NormalForm form) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
  const icu::Normalizer2* n = normalizer(form);
  UErrorCode status = U_ZERO_ERROR;
  if (!n) return u;
  icu::UnicodeString out = n->normalize(u, status);
  return U_FAILURE(status) ? u : out;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string Normalize(std::string_view s, NormalForm form) {
  return MapValidRuns(s, [form](std::string_view run) { return utf8(normalized(run, form)); });
}

std::string RemoveAccents(std::string_view s) {
  std::string clean = MapValidRuns(
      s, [](std::string_view run) { return std::string(run); },
      /*replaceInvalid=*/true);
  icu::UnicodeString decomposed = normalized(clean, NormalForm::kNFD);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  return Normalize(utf8(kept), NormalForm::kNFC);
}

}  // namespace morvith::stdlib::modules::unicode
