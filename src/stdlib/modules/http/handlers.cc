// Request and response objects, the response builtins and the handler dispatch of one request.
#include "stdlib/modules/http/handlers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::http {
namespace {

using value::NullValue;

Value str(std::string_view s) { return value::MakeString(s); }

// ---- JSON --------------------------------------------------------------------------------

// Deeper nesting than this is taken for a value that contains itself.
constexpr int kMaxJsonDepth = 1000;

// Appends to one buffer shared by the whole recursion. After an error `out` holds a partial text,
// which ConvertToJSON discards. The outermost value has depth 0, so an array that contains itself
// fails on reaching depth 1001 instead of exhausting the stack.
std::expected<void, std::string> appendJson(std::string& out, const Value& v, int depth) {
  if (depth > kMaxJsonDepth)
    return std::unexpected(std::string("json: unsupported value: encountered a cycle"));
  switch (v.tag()) {
    case Value::Tag::kNull:
      out += "null";
      return {};
    case Value::Tag::kBoolean:
      out += v.asBoolean() ? "true" : "false";
      return {};
    case Value::Tag::kInteger:
      out += std::to_string(v.asInteger());
      return {};
    case Value::Tag::kFloat: {
      double d = v.asFloat();
      // JSON has no notation for NaN or the infinities, so they fail the whole conversion.
      if (std::isnan(d)) return std::unexpected(std::string("json: unsupported value: NaN"));
      if (std::isinf(d))
        return std::unexpected(
            std::string(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
      base::AppendJsonFloat(out, d);
      return {};
    }
    default:
      break;
  }
  if (const auto* s = v.as<value::String>()) {
    base::AppendJsonString(out, s->view(), true);
  } else if (const auto* a = v.as<value::Array>()) {
    out += '[';
    bool first = true;
    for (const Value& e : value::SnapshotElements(*a)) {
      if (!first) out += ',';
      first = false;
      if (auto r = appendJson(out, e, depth + 1); !r) return r;
    }
    out += ']';
  } else if (const auto* m = v.as<value::Map>()) {
    std::vector<value::KeyValue> pairs = value::SnapshotPairs(*m);
    // Must come before the sort, whose comparison dereferences the result of as<String>() without
    // a test.
    for (const auto& p : pairs)
      if (!p.key.isString())
        return std::unexpected(fmt::format("json: unsupported map key of type {}", p.key.Type()));
    // Makes the text independent of the map's own order: b=1, a=2 gives {"a":2,"b":1}. Only the
    // local vector is reordered.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return a.key.template as<value::String>()->view() <
             b.key.template as<value::String>()->view();
    });
    out += '{';
    bool first = true;
    for (const auto& p : pairs) {
      if (!first) out += ',';
      first = false;
      base::AppendJsonString(out, p.key.as<value::String>()->view(), true);
      out += ':';
      if (auto r = appendJson(out, p.value, depth + 1); !r) return r;
    }
    out += '}';
  } else {
    // Any other kind of value becomes a JSON string holding its Inspect text rather than an error.
    base::AppendJsonString(out, v.Inspect(), true);
  }
  return {};
}

// ---- Response builtins ---------------------------------------------------------------------

constexpr std::string_view kFinished = "response already finished";

using Bound = std::shared_ptr<ResponseWrapper>;

// Sends the status line once (write and json do it on their first call).
void start(ResponseWrapper& w) {
  // The status is read at this moment, so a setStatus after the first write changes the record but
  // not the line already sent.
  if (w.written) return;
  w.writer->WriteHeader(static_cast<int>(w.status));
  w.written = true;
}

Value setStatus(const Bound& w, Args args) {
  if (args.size() != 1) return PlainError("setStatus requires exactly one argument (status code)");
  if (!args[0].isInteger()) return PlainError("status code must be an integer");
  std::lock_guard lock(w->mu);
  w->status = args[0].asInteger();
  // Mirrors the status into the script's object, so that reading response.status shows the new
  // value. The pointer is null once FinishResponse has run.
  if (w->object) {
    value::WriteAccess access(*w->object);
    w->object->SetString("status", Value::Integer(w->status));
  }
  return NullValue;
}

Value setHeader(const Bound& w, Args args) {
  if (args.size() != 2) return PlainError("setHeader requires exactly two arguments (key, value)");
  if (!args[0].isString() || !args[1].isString())
    return PlainError("header key and value must be strings");
  std::string key(args[0].as<value::String>()->view());
  std::string val(args[1].as<value::String>()->view());
  std::lock_guard lock(w->mu);
  // A null writer means that FinishResponse has run and the request's ResponseWriter may be gone.
  if (!w->writer) return PlainError(std::string(kFinished));
  // The record lists every call, while Set on the writer replaces: setting one key twice leaves
  // two entries here and one header in the response.
  w->headers.emplace_back(key, val);
  w->writer->header().Set(key, val);
  return NullValue;
}

Value write(const Bound& w, Args args) {
  if (args.size() != 1) return PlainError("write requires exactly one argument (data)");
  const auto* data = args[0].as<value::String>();
  if (!data) return PlainError("data must be a string");
  std::lock_guard lock(w->mu);
  if (!w->writer) return PlainError(fmt::format("failed to write response: {}", kFinished));
  // Has to precede Write, which would otherwise send status 200 by itself and lose the one the
  // script chose.
  start(*w);
  if (auto r = w->writer->Write(data->view()); !r)
    return PlainError("failed to write response: " + r.error());
  return NullValue;
}

Value json(const Bound& w, Args args) {
  if (args.size() != 1) return PlainError("json requires exactly one argument (data)");
  // Converted before the lock and before any header changes, so a value that cannot be converted
  // leaves the response untouched and the script can still answer differently.
  auto text = ConvertToJSON(args[0]);
  if (!text) return PlainError("failed to convert to JSON: " + text.error());
  std::lock_guard lock(w->mu);
  if (!w->writer) return PlainError(fmt::format("failed to write JSON response: {}", kFinished));
  w->headers.emplace_back("Content-Type", "application/json");
  // Replaces a Content-Type given through setHeader; once the status line is out it no longer has
  // an effect.
  w->writer->header().Set("Content-Type", "application/json");
  start(*w);
  if (auto r = w->writer->Write(*text); !r)
    return PlainError("failed to write JSON response: " + r.error());
  return NullValue;
}

// The closure owns a reference to the record, so a builtin the script keeps after the request
// still finds a live mutex and a null writer. It also closes a cycle from record to object to
// builtin and back, which FinishResponse breaks.
Value method(const Bound& w, std::string_view name, std::string_view doc,
             Value (*fn)(const Bound&, Args)) {
  return Value(value::MakeRef<value::BuiltinFunction>(std::string(name), std::string(doc),
                                                      [w, fn](Args args) { return fn(w, args); }));
}

// Keeps empty parts: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". A final slash
// therefore changes the number of parts that ParseUrlPath compares.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t slash = s.find('/');
    parts.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    s = s.substr(slash + 1);
  }
}

// The value must be an ErrorValue or an Error, since the second cast is dereferenced untested;
// MakeScriptHandler checks the kind first.
std::string errorMessage(const Value& v) {
  if (const auto* e = v.as<value::ErrorValue>()) return e->Message();
  return v.as<value::Error>()->Message();
}

}  // namespace

std::expected<std::string, std::string> ConvertToJSON(const Value& v) {
  std::string out;
  if (auto r = appendJson(out, v, 0); !r) return std::unexpected(r.error());
  return out;
}

// The wrapper points to r without owning it, so r must outlive it.
std::unique_ptr<RequestWrapper> NewRequestWrapper(ServerRequest& r) {
  auto w = std::make_unique<RequestWrapper>();
  w->request = &r;
  BuildRequestObject(*w);
  return w;
}

void BuildRequestObject(RequestWrapper& w) {
  ServerRequest& r = *w.request;
  auto obj = value::MakeRef<value::Map>();
  obj->SetString("method", str(r.method));
  obj->SetString("url", str(r.url.String()));
  obj->SetString("path", str(r.url.path));
  auto query = value::MakeRef<value::Map>();
  // A repeated query name becomes one string: a=1&a=2 gives a the value "1,2".
  auto grouped = JoinRepeated(ParseQuery(r.url.rawQuery), ",");
  for (const auto& [k, v] : grouped) query->SetString(k, str(v));
  obj->SetString("query", Value(std::move(query)));
  auto headers = value::MakeRef<value::Map>();
  for (const auto& [k, values] : r.headers.entries()) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? ", " : "") + values[i];
    headers->SetString(k, str(joined));
  }
  obj->SetString("headers", Value(std::move(headers)));
  // Only the first build takes the body from the request. A rebuild reuses w.body, because r.body
  // has been emptied by then.
  if (w.body.isNull()) {
    w.body = str(r.body);
    // Swapping with a temporary frees the buffer, which clear() need not do.
    std::string().swap(r.body);
  }
  obj->SetString("body", w.body);
  auto params = value::MakeRef<value::Map>();
  for (const auto& [k, v] : w.params) params->SetString(k, str(v));
  obj->SetString("params", Value(std::move(params)));
  // Each build makes a new map, so a rebuild belongs before the object is handed to a handler; a
  // map handed out earlier would not see the change.
  w.object = Value(std::move(obj));
}

// The record borrows the writer, so FinishResponse must run before the writer goes away.
std::shared_ptr<ResponseWrapper> NewResponseWrapper(ResponseWriter& writer) {
  auto w = std::make_shared<ResponseWrapper>();
  w->writer = &writer;
  auto obj = value::MakeRef<value::Map>();
  obj->SetString("status", Value::Integer(200));
  obj->SetString("headers", Value(value::MakeRef<value::Map>()));
  obj->SetString("body", str(""));
  obj->SetString("written", value::FalseValue);
  obj->SetString("setStatus", method(w, "setStatus", "Sets the HTTP status code", setStatus));
  obj->SetString("setHeader", method(w, "setHeader", "Sets an HTTP header", setHeader));
  obj->SetString("write", method(w, "write", "Writes data to the response body", write));
  obj->SetString("json", method(w, "json", "Writes JSON data to the response body", json));
  // A borrowed pointer, valid as long as self holds the map; taken before the move below empties
  // obj.
  w->object = obj.get();
  w->self = Value(std::move(obj));
  return w;
}

void FinishResponse(ResponseWrapper& w) {
  // Waits for a builtin that is using the writer on another thread; those that come later find it
  // null.
  std::lock_guard lock(w.mu);
  w.writer = nullptr;
  w.object = nullptr;
  // Destroyed before the lock is released, and with it perhaps the builtins' references to the
  // record. The caller must hold a reference of its own, or the mutex could go while locked.
  Value self = std::move(w.self);  // released here, breaking the object <-> record cycle
}

Value CallHandlerFunction(const Value& handler, const Value& request, const Value& response) {
  const auto* fn = handler.as<value::BuiltinFunction>();
  if (!fn) return value::MakeErrorValue("unsupported handler type");
  std::vector<Value> args{request, response};
  return fn->Call(args);
}

// Tries equality, then a final *, then segment by segment. "/users/{id}" on "/users/42" gives
// id=42, while "/users/42/x" has one segment too many and gives nullopt. The first two ways match
// without capturing anything.
std::optional<Params> ParseUrlPath(std::string_view pattern, std::string_view path) {
  if (pattern == path) return Params{};
  if (!pattern.empty() && pattern.back() == '*' &&
      path.starts_with(pattern.substr(0, pattern.size() - 1)))
    return Params{};
  std::vector<std::string_view> pp = split(pattern), parts = split(path);
  if (pp.size() != parts.size()) return std::nullopt;
  Params params;
  for (size_t i = 0; i < pp.size(); ++i) {
    std::string_view p = pp[i];
    // An empty segment matches too: "/users/" gives id the value "".
    if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
      std::string name(p.substr(1, p.size() - 2));
      auto it = std::find_if(params.begin(), params.end(),
                             [&](const auto& e) { return e.first == name; });
      // A name used twice keeps its last segment: "/{a}/{a}" on "/x/y" gives a=y.
      if (it != params.end()) {
        it->second = std::string(parts[i]);
      } else {
        params.emplace_back(std::move(name), std::string(parts[i]));
      }
    } else if (p != parts[i]) {
      return std::nullopt;
    }
  }
  return params;
}

Handler MakeScriptHandler(Value handler, std::string pattern) {
  return [handler = std::move(handler), pattern = std::move(pattern)](ServerRequest& r,
                                                                      ResponseWriter& w) {
    auto request = NewRequestWrapper(r);
    // Not a routing test: when the pattern does not match, the handler still runs, with empty
    // params. The object is rebuilt only if something was captured.
    if (auto params = ParseUrlPath(pattern, r.url.path); params && !params->empty()) {
      request->params = std::move(*params);
      BuildRequestObject(*request);
    }
    std::shared_ptr<ResponseWrapper> response = NewResponseWrapper(w);
    Value result = CallHandlerFunction(handler, request->object, response->self);
    {
      // The script may have left a builtin running on another thread. Under this lock the code
      // calls the writer directly, because the write builtin would lock the same mutex again and
      // deadlock.
      std::lock_guard lock(response->mu);
      // An error value, or a runtime error of the handler, answers 500 with its message.
      if (result.is(value::ObjectKind::kErrorValue) || result.is(value::ObjectKind::kError)) {
        std::string message = errorMessage(result);
        // The status line is out and can't become 500 any more, so the message is appended to the
        // body.
        if (response->written) {
          (void)w.Write(message + "\n");
        } else {
          ErrorReply(w, message, 500);
          response->written = true;
        }
      } else if (!response->written) {
        // A handler that wrote nothing still gets its status sent: setStatus(204) alone answers
        // 204 without a body.
        start(*response);
      }
    }
    // Comes after the block above, as it takes the same mutex. The record must let go of w before
    // this call returns.
    FinishResponse(*response);
  };
}

}  // namespace morvith::stdlib::modules::http
