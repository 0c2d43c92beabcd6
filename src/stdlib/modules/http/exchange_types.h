// The server side's view of one exchange, independent of the HTTP library underneath: the
// request as read, a header set with canonical names, and the response writer that handlers
// answer through.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/modules/http/url.h"

namespace morvith::stdlib::modules::http {

// Header fields by canonical name, values in order; names keep their first-set order.
class Headers {
 public:
  // Replaces every value of the name with one value.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, or "".
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

struct ServerRequest {
  std::string method;
  std::string target;  // the request target as sent
  Url url;             // parsed target; url.path is the decoded path
  Headers headers;     // without Host
  std::string host;
  std::string body;
  std::string remoteAddr;
  bool tls = false;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The header set of the response; changes after the status line was sent have no effect.
  virtual Headers& header() = 0;
  // Sends the status line with the headers set so far; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (sending the status line 200 first if none was sent).
  virtual std::expected<void, std::string> Write(std::string_view data) = 0;
  virtual bool HeaderWritten() const = 0;
};

using Handler = std::function<void(ServerRequest&, ResponseWriter&)>;

// Text made safe inside HTML: & < > " and ' as entities.
std::string HtmlEscape(std::string_view s);
// The values of repeated names joined by `separator`, one entry per name in order of first
// appearance.
std::vector<std::pair<std::string, std::string>> JoinRepeated(
    std::vector<std::pair<std::string, std::string>> pairs, std::string_view separator);

// The plain error reply: text/plain, nosniff, no Content-Length, the message and a line feed.
void ErrorReply(ResponseWriter& w, std::string_view message, int status);
// "404 page not found".
void NotFoundReply(ResponseWriter& w);
// A permanent redirect to `location`, with a short HTML body for GET and HEAD.
void RedirectReply(ServerRequest& r, ResponseWriter& w, std::string_view location, int status);

}  // namespace morvith::stdlib::modules::http
