// Middleware chains and the Chain builtin.
#include "stdlib/modules/http/middleware.h"

#include <fmt/format.h>

#include <mutex>

#include "stdlib/modules/http/results.h"

namespace morvith::stdlib::modules::http {
namespace {

using value::NullValue;

// Calls a script middleware with the two objects and a "next" builtin that runs the rest. The
// builtin may outlive the call (a script can keep it): afterwards it does nothing.
Value callMiddleware(const Value& middleware, RequestWrapper& req, const Value& response,
                     const std::function<void()>& next) {
  // Only a builtin function can be called as middleware. For other values the error goes back to
  // the wrapper in NewScriptChain, which drops it, and since "next" is not called the rest of the
  // chain does not run.
  const auto* fn = middleware.as<value::BuiltinFunction>();
  if (!fn) return value::MakeErrorValue("unsupported middleware type");
  // Shared by this frame and the script's "next" value. The pointer refers to a function object
  // owned by the caller, so it must not be followed once this call is over.
  struct Slot {
    std::recursive_mutex mu;  // a later middleware may call an earlier "next" again
    const std::function<void()>* next;
  };
  auto slot = std::make_shared<Slot>();
  slot->next = &next;
  auto nextFn = value::MakeRef<value::BuiltinFunction>(
      "next", "Calls the next middleware in the chain", [slot](Args) {
        // Held while the rest of the chain runs, so the clearing below waits for a "next" still
        // running on another thread.
        std::lock_guard lock(slot->mu);
        if (slot->next) (*slot->next)();
        return NullValue;
      });
  std::vector<Value> args{req.object, response, Value(std::move(nextFn))};
  Value result = fn->Call(args);
  std::lock_guard lock(slot->mu);
  slot->next = nullptr;
  return result;
}

}  // namespace

// Runs the link at position, handing it a "next" that executes position + 1. With two middlewares,
// position 2 equals the size and the handler runs. A middleware that never calls "next" ends the
// chain there, and one that calls it twice runs the rest twice.
void MiddlewareChain::execute(size_t position, RequestWrapper& req, ResponseWrapper& res) const {
  if (position < middlewares_.size()) {
    middlewares_[position](req, res,
                           [this, position, &req, &res] { execute(position + 1, req, res); });
  } else if (handler_) {
    handler_(req, res);
  }
}

void MiddlewareChain::ServeHTTP(ResponseWriter& w, ServerRequest& r) const {
  auto req = NewRequestWrapper(r);
  std::shared_ptr<ResponseWrapper> res = NewResponseWrapper(w);
  execute(0, *req, *res);
  FinishResponse(*res);
}

std::shared_ptr<MiddlewareChain> NewScriptChain(std::span<const Value> middlewares,
                                                const Value& handler) {
  std::vector<MiddlewareFunc> wrapped;
  for (const Value& m : middlewares) {
    // Captures the value by copy, because the span belongs to the caller and the chain can outlive
    // it.
    wrapped.push_back(
        [m](RequestWrapper& req, ResponseWrapper& res, const std::function<void()>& next) {
          (void)callMiddleware(m, req, res.self, next);
        });
  }
  HandlerFunc h = [handler](RequestWrapper& req, ResponseWrapper& res) {
    (void)CallHandlerFunction(handler, req.object, res.self);
  };
  return std::make_shared<MiddlewareChain>(std::move(wrapped), std::move(h));
}

Value Chain(Args args) {
  if (args.empty()) return Failure("http.Chain requires at least one argument (handler)");
  if (!args.back().is(value::ObjectKind::kBuiltinFunction))
    return Failure("final argument must be a handler function");
  // Written as i + 1 < size to leave out the handler. Messages count arguments from 1.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (!args[i].is(value::ObjectKind::kBuiltinFunction))
      return Failure(fmt::format("argument {} must be a middleware function", i + 1));
  auto chain = NewScriptChain(args.first(args.size() - 1), args.back());
  auto m = value::MakeRef<value::Map>();
  m->SetString("type", value::MakeString("middleware_chain"));
  m->SetString("middlewareCount", Value::Integer(static_cast<int64_t>(args.size() - 1)));
  m->SetString("_internal_chain", value::MakeString(NewIdentity()));
  return Success(Value(std::move(m)));
}

}  // namespace morvith::stdlib::modules::http
