// Client builtins: one synchronous request each, answered with a response Map.
#include "stdlib/modules/http/client.h"

#include <fmt/format.h>

#include <atomic>

#include "base/strconv.h"
#include "stdlib/modules/http/exchange.h"
#include "stdlib/modules/http/exchange_types.h"
#include "stdlib/modules/http/results.h"
#include "stdlib/modules/http/url.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::http {
namespace {

using value::NullValue;

// Put, Delete and Do make a client of their own whose limit covers the whole exchange.
constexpr int64_t kLimitedClientMs = 30000;

// Callers test isString() first, because the result of the cast is dereferenced without a check.
// The view borrows the string's storage, so it is copied into a std::string wherever the text must
// be kept.
std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

// An empty argument list passes, so callers compare args.size() before this test and before
// indexing.
bool allStrings(Args args) {
  for (const Value& v : args)
    if (!v.isString()) return false;
  return true;
}

// Turns any answer into the Map that scripts see. A 404 is an ordinary result here: status 404 and
// statusText "404 Not Found", delivered through Success. Two header lines "Vary: A" and "Vary: B"
// become the one entry "A, B".
Value responseObject(ClientResponse r) {
  auto headers = value::MakeRef<value::Map>();
  // One entry per name, its values joined in order.
  auto joined = JoinRepeated(std::move(r.headers), ", ");
  for (auto& [k, v] : joined) headers->SetString(k, value::MakeString(v));
  auto m = value::MakeRef<value::Map>();
  m->SetString("status", Value::Integer(r.status));
  m->SetString("statusText", value::MakeString(r.statusText));
  m->SetString("body", value::MakeString(r.body));
  m->SetString("headers", Value(std::move(headers)));
  return Value(std::move(m));
}

// Get, Head and Post: the shared client without a time limit.
Value simple(std::string_view method, std::string url, std::optional<std::string> contentType,
             std::optional<std::string> body) {
  // hasBody follows whether a body argument was passed, not its length: Post with "" still sends a
  // body of zero bytes, while Get and Head pass nullopt and send none. perform and requestFrom
  // instead take an empty text as no body.
  ClientRequest req{std::string(method), std::move(url), {}, body.has_value(), body.value_or("")};
  if (contentType) req.headers.emplace_back("Content-Type", *contentType);
  // Zero lifts the limit on the whole exchange; the connect limit that configure sets still
  // applies. The URL is not checked beforehand, so a malformed one is reported by Send under the
  // "HTTP ... failed" prefix.
  auto r = Send(req, 0);
  if (!r) return Failure(fmt::format("HTTP {} failed: {}", method, r.error()));
  return Success(responseObject(std::move(*r)));
}

// Put and Delete share one road.
Value perform(std::string_view method, Args args) {
  if (args.size() != 3)
    return Failure(
        fmt::format("http.{} requires exactly three arguments (url, contentType, body)", method));
  if (!allStrings(args)) return Failure(fmt::format("http.{} arguments must be strings", method));
  std::string url(text(args[0]));
  // The parsed URL is discarded, since Send parses the text again. Parsing here only gives a bad
  // URL its own "Failed to create" message before an exchange begins.
  if (auto u = ParseUrl(url); !u)
    return Failure(fmt::format("Failed to create {} request: {}", method, u.error()));
  ClientRequest req{
      std::string(method), url, {}, !text(args[2]).empty(), std::string(text(args[2]))};
  // An empty content type adds no header, unlike in simple. Delete relies on this and on the empty
  // body above.
  if (!text(args[1]).empty()) req.headers.emplace_back("Content-Type", std::string(text(args[1])));
  auto r = Send(req, kLimitedClientMs);
  if (!r) return Failure(fmt::format("HTTP {} failed: {}", method, r.error()));
  return Success(responseObject(std::move(*r)));
}

// The request a client request object describes, or the reason it describes none.
std::expected<ClientRequest, std::string> requestFrom(const value::Map& object) {
  // Both lookups come before either type check, so an object with a non-string method and no url
  // reports the missing url.
  std::optional<Value> method = value::LookupString(object, "method");
  if (!method) return std::unexpected(std::string("request missing method"));
  std::optional<Value> url = value::LookupString(object, "url");
  if (!url) return std::unexpected(std::string("request missing url"));
  if (!method->isString()) return std::unexpected(std::string("request method must be a string"));
  if (!url->isString()) return std::unexpected(std::string("request url must be a string"));
  ClientRequest req;
  // The default is applied before validation, so an empty method passes as GET, as it does in
  // NewRequest.
  req.method = text(*method).empty() ? "GET" : std::string(text(*method));
  if (!ValidMethod(req.method))
    return std::unexpected(fmt::format("net/http: invalid method {}", base::Quote(req.method)));
  req.url = std::string(text(*url));
  if (auto u = ParseUrl(req.url); !u) return std::unexpected(u.error());
  // A missing entry means no headers, but a present one that is not a map fails the call instead
  // of being ignored.
  if (std::optional<Value> headers = value::LookupString(object, "headers")) {
    const auto* map = headers->as<value::Map>();
    if (!map) return std::unexpected(std::string("request headers must be a map"));
    for (const auto& [k, v] : value::SnapshotPairs(*map)) {
      if (!k.isString() || !v.isString())
        return std::unexpected(std::string("header names and values must be strings"));
      // Names are passed on as written. If the map holds both "accept" and "Accept", both reach
      // Send, and configure keeps the value that comes later in this list.
      req.headers.emplace_back(std::string(text(k)), std::string(text(v)));
    }
  }
  // A null body counts the same as a missing one; any other non-string value is an error.
  if (std::optional<Value> body = value::LookupString(object, "body"); body && !body->isNull()) {
    if (!body->isString()) return std::unexpected(std::string("request body must be a string"));
    req.body = std::string(text(*body));
    req.hasBody = !req.body.empty();
  }
  return req;
}

}  // namespace

// fetch_add returns the value before the addition, so the first call yields "0xc000010000" and the
// second "0xc000010060". The atomic step keeps concurrent callers from getting the same text.
std::string NewIdentity() {
  static std::atomic<uint64_t> next{0xc000010000};
  return fmt::format("{:#x}", next.fetch_add(0x60));
}

Value Get(Args args) {
  if (args.size() != 1) return Failure("http.Get requires exactly one argument (url)");
  if (!args[0].isString()) return Failure("http.Get url must be a string");
  return simple("GET", std::string(text(args[0])), std::nullopt, std::nullopt);
}

Value Head(Args args) {
  if (args.size() != 1) return Failure("http.Head requires exactly one argument (url)");
  if (!args[0].isString()) return Failure("http.Head url must be a string");
  return simple("HEAD", std::string(text(args[0])), std::nullopt, std::nullopt);
}

Value Post(Args args) {
  if (args.size() != 3)
    return Failure("http.Post requires exactly three arguments (url, contentType, body)");
  if (!allStrings(args)) return Failure("http.Post arguments must be strings");
  return simple("POST", std::string(text(args[0])), std::string(text(args[1])),
                std::string(text(args[2])));
}

Value Put(Args args) { return perform("PUT", args); }

// The URL's type is not tested here; perform rejects a non-string through allStrings. The two
// empty strings fill the contentType and body places, which perform reads as "no header" and "no
// body".
Value Delete(Args args) {
  if (args.size() != 1) return Failure("http.Delete requires exactly one argument (url)");
  Value empty = value::MakeString("");
  std::vector<Value> forwarded{args[0], empty, empty};
  return perform("DELETE", forwarded);
}

// Sends nothing: it builds the Map that SetHeader changes and Do later reads through requestFrom.
// Scripts may edit that Map in between, which is why requestFrom validates every field it uses
// again.
Value NewRequest(Args args) {
  if (args.size() != 3)
    return Failure("http.NewRequest requires exactly three arguments (method, url, body)");
  if (!allStrings(args)) return Failure("http.NewRequest arguments must be strings");
  std::string method = text(args[0]).empty() ? "GET" : std::string(text(args[0]));
  if (!ValidMethod(method))
    return Failure(
        fmt::format("Failed to create request: net/http: invalid method {}", base::Quote(method)));
  auto u = ParseUrl(text(args[1]));
  if (!u) return Failure("Failed to create request: " + u.error());
  auto m = value::MakeRef<value::Map>();
  m->SetString("method", value::MakeString(method));
  // Stores the URL as rendered from its parsed form, which need not be the script's exact text.
  m->SetString("url", value::MakeString(u->String()));
  m->SetString("headers", Value(value::MakeRef<value::Map>()));
  // The body travels with the object, so that Do sends it.
  m->SetString("body", args[2]);
  m->SetString("_internal_request", value::MakeString(NewIdentity()));
  return Success(Value(std::move(m)));
}

// Changes the request in place and returns the same object, so earlier references to it see the
// new header too.
Value SetHeader(Args args) {
  if (args.size() != 3)
    return Failure("http.SetHeader requires exactly three arguments (request, key, value)");
  auto* request = args[0].as<value::Map>();
  if (!request || !args[1].isString() || !args[2].isString())
    return Failure("http.SetHeader arguments must be (request, string, string)");
  std::optional<Value> headers = value::LookupString(*request, "headers");
  // A request without a headers entry gets a fresh map. It is attached to the request first and
  // filled below through the same reference, so the entry written there is visible in the request.
  if (!headers) {
    headers = Value(value::MakeRef<value::Map>());
    value::WriteAccess lock(*request);
    request->SetString("headers", *headers);
  }
  auto* map = headers->as<value::Map>();
  if (!map) return Failure("http.SetHeader request headers must be a map");
  {
    // The request's lock has been released by now, so the two write locks are never held together.
    value::WriteAccess lock(*map);
    map->Store(args[1], args[2]);
  }
  return Success(args[0]);
}

// The prefix tells the stages apart: "Invalid request object" means nothing was sent, "HTTP
// request failed" comes from Send. An error status such as 500 is neither and is returned through
// Success.
Value Do(Args args) {
  if (args.size() != 1) return Failure("http.Do requires exactly one argument (request)");
  const auto* object = args[0].as<value::Map>();
  if (!object) return Failure("http.Do argument must be a request object");
  auto req = requestFrom(*object);
  if (!req) return Failure("Invalid request object: " + req.error());
  auto r = Send(*req, kLimitedClientMs);
  if (!r) return Failure("HTTP request failed: " + r.error());
  return Success(responseObject(std::move(*r)));
}

}  // namespace morvith::stdlib::modules::http
