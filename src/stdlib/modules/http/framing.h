// Strict request framing (RFC 9112): the fields that decide where a request's body ends and
// which host it is for, checked before any byte of the body is read. A request whose framing is
// ambiguous is refused and its connection closed, so that no body byte is ever read as a
// request of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::http {

// The framing-relevant fields of a request head, as they arrived (one entry per field line).
struct RequestFraming {
  int version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::string_view> transferEncodings;
  std::vector<std::string_view> contentLengths;
  size_t hosts = 0;
};

// An answer that ends a connection: the status and the text of the plain error reply.
struct Refusal {
  int status;
  std::string message;
};

// Why the request cannot be served as framed, or nothing when it can.
std::optional<Refusal> CheckRequestFraming(const RequestFraming& f);

// Whether two tokens are equal ignoring ASCII case (only ASCII: a token that matches only under
// Unicode folding is another token to a peer).
bool AsciiEqualFold(std::string_view a, std::string_view b);

// A header value as it may go out: control bytes other than horizontal tab (CR, LF, NUL, DEL and
// the rest) become blanks, so no value a handler sets can end a field line or smuggle bytes a
// peer would misread.
std::string SanitizeFieldValue(std::string_view v);

}  // namespace morvith::stdlib::modules::http
