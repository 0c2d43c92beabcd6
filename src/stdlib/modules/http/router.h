// The request router of a server: path patterns (exact paths, a final "/" for a subtree,
// whole-segment wildcards "{name}" and a last "{name...}"), most specific match first,
// registration refused for malformed, repeated or conflicting patterns, and redirects for
// unclean paths and for subtree roots asked without their final '/'.
#pragma once

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/modules/http/exchange_types.h"

namespace morvith::stdlib::modules::http {

struct PatternSegment {
  std::string text;  // literal text (unescaped) or wildcard name
  bool wild = false;
  bool multi = false;  // matches the rest of the path
};

struct RoutePattern {
  std::string text;
  std::vector<PatternSegment> segments;
};

std::expected<RoutePattern, std::string> ParseRoutePattern(std::string_view text);

// The cleaned form of a request path, keeping a final '/'.
std::string CleanRequestPath(std::string_view path);

class Router {
 public:
  // Registers a handler; fails for a pattern the router cannot take.
  std::expected<void, std::string> Register(std::string_view pattern, Handler handler);
  // Routes one request and runs its handler (or answers 301 or 404).
  void Serve(ServerRequest& r, ResponseWriter& w) const;

 private:
  struct Route {
    RoutePattern pattern;
    std::shared_ptr<const Handler> handler;
  };
  // The most specific route matching the escaped path, or nullptr.
  const Route* match(std::string_view path) const;
  mutable std::shared_mutex mu_;  // registrations happen while requests are served
  std::vector<Route> routes_;
};

}  // namespace morvith::stdlib::modules::http
