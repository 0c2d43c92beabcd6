// UTF-16 strings for ICU's C string functions, and back to UTF-8.
#pragma once

#include <unicode/ustring.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvith::stdlib::modules::unicode {

// Ill-formed input becomes U+FFFD.
inline std::u16string ToUtf16(std::string_view utf8) {
  // A UTF-8 sequence never has more units than bytes.
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(length));
  return out;
}

// A lone surrogate becomes U+FFFD.
inline std::string ToUtf8(std::u16string_view utf16) {
  // At most three bytes per unit (a surrogate pair takes four for its two).
  std::string out(utf16.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(length));
  return out;
}

// The string an ICU function writes, `write(dest, capacity, status)` returning its full length
// as ICU's functions do; called again with room for that length when the first guess was short.
// nullopt when the function fails.
template <class Write>
std::optional<std::u16string> WriteUtf16(size_t guess, Write&& write) {
  std::u16string out(guess, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = write(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    out.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = write(out.data(), static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace morvith::stdlib::modules::unicode
