// The server builtins of the http module and its process-wide server registry.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::http {

Value NewServer(Args args);
Value HandleFunc(Args args);
Value ListenAndServe(Args args);
Value FileServer(Args args);
Value SetTimeout(Args args);
Value EnableTLS(Args args);
Value NewMux(Args args);
Value SetHandler(Args args);
Value HandleFileServer(Args args);
Value WriteResponse(Args args);
Value ListenAndServeTLS(Args args);

// Checks of addresses and URL patterns: nullopt when valid, else the message.
std::optional<std::string> ValidateAddress(std::string_view addr);
std::optional<std::string> ValidateUrlPattern(std::string_view pattern);

}  // namespace morvith::stdlib::modules::http
