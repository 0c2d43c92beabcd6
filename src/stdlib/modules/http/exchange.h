// One HTTP exchange of the client side: a request sent through libcurl with redirects followed
// by our own rules (at most 10 in a row, http and https only), transparent gzip, proxies from
// the environment and certificate checks that are always on.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace morvith::stdlib::modules::http {

// The most a response body may hold (after decoding); a larger one fails the call.
inline constexpr size_t kMaxResponseBody = size_t{64} << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientRequest {
  std::string method;  // a valid token
  std::string url;
  HeaderList headers;  // names as the script gave them; later entries replace earlier ones
  bool hasBody = false;
  std::string body;
};

struct ClientResponse {
  int64_t status = 0;
  std::string statusText;  // "404 Not Found"
  std::string body;
  HeaderList headers;  // canonical names in order of first appearance, one entry per line
};

// Sends the request, following redirects; `timeoutMs` 0 means no time limit, otherwise the
// limit covers connecting, redirects and reading the body. A body that breaks off after the
// response began still gives the response with what arrived; a body over kMaxResponseBody fails
// the call. Errors read like "Get \"http://x/\": <reason>".
std::expected<ClientResponse, std::string> Send(const ClientRequest& request, int64_t timeoutMs);

}  // namespace morvith::stdlib::modules::http
