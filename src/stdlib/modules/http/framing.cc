/*
 * Judges from a request's head fields alone whether the end of its body is certain, and cleans
 * header values for sending. CheckRequestFraming tests the Host count, then the transfer codings,
 * then the lengths, and returns the first Refusal it meets. The list fields are cut into trimmed
 * tokens that are views into the caller's text, so that text must outlive the call. Nothing is
 * kept between calls.
 */
#include "stdlib/modules/http/framing.h"

namespace morvith::stdlib::modules::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The non-empty elements of comma-separated list fields, in order.
std::vector<std::string_view> elements(const std::vector<std::string_view>& fields) {
  std::vector<std::string_view> out;
  for (std::string_view f : fields) {
    while (true) {
      size_t comma = f.find(',');
      // At the last element comma is npos and substr takes the rest.
      std::string_view e = trim(f.substr(0, comma));
      if (!e.empty()) out.push_back(e);
      if (comma == std::string_view::npos) break;
      f.remove_prefix(comma + 1);
    }
  }
  return out;
}

Refusal badRequest(std::string_view why) {
  return Refusal{400, "400 Bad Request: " + std::string(why)};
}

}  // namespace

std::optional<Refusal> CheckRequestFraming(const RequestFraming& f) {
  if (f.hosts > 1) return badRequest("too many Host headers");
  if (f.hosts == 0 && f.version >= 11) return badRequest("missing required Host header");
  if (!f.transferEncodings.empty()) {
    // An HTTP/1.0 peer may not know the coding at all, and a length beside it leaves two
    // readings of where the body ends.
    if (f.version < 11) return badRequest("Transfer-Encoding in an HTTP/1.0 request");
    if (!f.contentLengths.empty()) return badRequest("both Transfer-Encoding and Content-Length");
    // Field lines count as one list: "gzip" and "chunked" on two lines equal "gzip, chunked".
    std::vector<std::string_view> codings = elements(f.transferEncodings);
    if (codings.empty() || !AsciiEqualFold(codings.back(), "chunked"))
      return badRequest("Transfer-Encoding does not end in chunked");
    // "gzip, chunked" is well formed but unsupported and gets 501, while "chunked, chunked" is
    // malformed and gets 400.
    if (codings.size() > 1) {
      for (size_t i = 0; i + 1 < codings.size(); ++i)
        if (AsciiEqualFold(codings[i], "chunked")) return badRequest("chunked applied twice");
      return Refusal{501, "501 Not Implemented: unsupported transfer encoding"};
    }
    return std::nullopt;
  }
  std::string_view length;
  for (std::string_view e : elements(f.contentLengths)) {
    // Eighteen digits always fit a signed 64-bit integer.
    bool digits = !e.empty() && e.size() <= 18;
    for (char c : e) digits = digits && c >= '0' && c <= '9';
    if (!digits) return badRequest("invalid Content-Length");
    // Compared as text: "5, 5" passes, "5, 05" is refused.
    if (!length.empty() && e != length) return badRequest("differing Content-Length values");
    length = e;
  }
  // A field holding only blanks or commas yields no element; having no field at all is fine.
  if (length.empty() && !f.contentLengths.empty()) return badRequest("invalid Content-Length");
  return std::nullopt;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string SanitizeFieldValue(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be blanked as control
    // bytes.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace morvith::stdlib::modules::http
