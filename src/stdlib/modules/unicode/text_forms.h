// The ICU-backed text operations of the unicode module: normalisation forms, case mapping by
// language, full case folding and accent removal. Bytes that are not well-formed UTF-8 pass
// through each operation unchanged unless its comment says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvith::stdlib::modules::unicode {

enum class NormalForm { kNFC, kNFD, kNFKC, kNFKD };
std::string Normalize(std::string_view s, NormalForm form);

// NFD, then every nonspacing mark (Mn) dropped, then NFC; bytes that are not UTF-8 become
// U+FFFD.
std::string RemoveAccents(std::string_view s);

// The language whose case rules a BCP 47 tag selects: "af", "az", "el", "lt", "nl" or "tr",
// or "" for the language-independent rules. nullopt for an empty, malformed or unknown tag.
// "_" separates subtags as well as "-".
std::optional<std::string> CaseRulesFor(std::string_view tag);

enum class CaseMapping { kLower, kUpper, kTitle };
// Full case mapping (one character may become several) under the rules of `language` (a
// result of CaseRulesFor).
std::string MapCase(std::string_view s, CaseMapping mapping, std::string_view language);

// Full case folding without the Turkic forms.
std::string FoldCase(std::string_view s);

}  // namespace morvith::stdlib::modules::unicode
