// Middleware chains: Chain builds a chain of middleware builtins ending in a handler and answers
// an object describing it; the chain itself can serve a request, each middleware deciding
// whether the rest of the chain runs.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "stdlib/library.h"
#include "stdlib/modules/http/handlers.h"

namespace morvith::stdlib::modules::http {

using HandlerFunc = std::function<void(RequestWrapper&, ResponseWrapper&)>;
using MiddlewareFunc =
    std::function<void(RequestWrapper&, ResponseWrapper&, const std::function<void()>& next)>;

class MiddlewareChain {
 public:
  MiddlewareChain(std::vector<MiddlewareFunc> middlewares, HandlerFunc handler)
      : middlewares_(std::move(middlewares)), handler_(std::move(handler)) {}
  // Serves one request through the chain.
  void ServeHTTP(ResponseWriter& w, ServerRequest& r) const;

 private:
  void execute(size_t position, RequestWrapper& req, ResponseWrapper& res) const;
  std::vector<MiddlewareFunc> middlewares_;
  HandlerFunc handler_;
};

// The chain of script middlewares (each called with the request object, the response object
// and a "next" builtin) ending in a script handler.
std::shared_ptr<MiddlewareChain> NewScriptChain(std::span<const Value> middlewares,
                                                const Value& handler);

Value Chain(Args args);

}  // namespace morvith::stdlib::modules::http
