// Script handlers on the server side: the request and response objects a handler receives, the
// four builtins of the response object, the JSON text of script values, and the request
// handler that HandleFunc registers.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stdlib/library.h"
#include "stdlib/modules/http/exchange_types.h"

namespace morvith::stdlib::modules::http {

using Params = std::vector<std::pair<std::string, std::string>>;

struct RequestWrapper {
  ServerRequest* request;
  Value object;  // the request object (a Map)
  Params params;
  // The body as the script sees it, made once; the request's own copy goes as it is made, so a
  // large body is not held twice while its handler runs.
  Value body;
};

// The response side of one request. The response object's builtins hold this record; once
// the request is finished they no longer reach the writer (a script may keep them longer).
struct ResponseWrapper {
  std::mutex mu;
  ResponseWriter* writer;
  // The response object while the request runs; released when it ends (its builtins hold this
  // record, so keeping it longer would make a cycle).
  Value self;
  value::Map* object = nullptr;
  int64_t status = 200;
  bool written = false;
  std::vector<std::pair<std::string, std::string>> headers;  // as the script set them
};

std::unique_ptr<RequestWrapper> NewRequestWrapper(ServerRequest& r);
// Builds (again) the request object from the record's state.
void BuildRequestObject(RequestWrapper& r);
// A response record with status 200 and its response object in `self`.
std::shared_ptr<ResponseWrapper> NewResponseWrapper(ResponseWriter& w);
// Detaches the record from the writer and its object at the end of the request.
void FinishResponse(ResponseWrapper& w);

// Calls a builtin handler with the two objects; any other value answers the ErrorValue
// "unsupported handler type".
Value CallHandlerFunction(const Value& handler, const Value& request, const Value& response);

// The path parameters of `pattern` found in `path`, or nullopt when it does not match.
std::optional<Params> ParseUrlPath(std::string_view pattern, std::string_view path);

// The compact JSON text of a script value (members in byte order of their names).
std::expected<std::string, std::string> ConvertToJSON(const Value& v);

// The request handler HandleFunc registers for `pattern`.
Handler MakeScriptHandler(Value handler, std::string pattern);

}  // namespace morvith::stdlib::modules::http
