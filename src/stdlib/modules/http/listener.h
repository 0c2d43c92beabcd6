// The HTTP/1.1 server underneath the module's servers: listens on an address, reads requests on
// a few I/O threads (bodies capped at 32 MiB each, 256 MiB together), hands each complete one to
// a router on a handler thread and writes the responses, with TLS when a context is given.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "stdlib/modules/http/router.h"
#include "stdlib/modules/http/tls.h"

namespace morvith::stdlib::modules::http {

inline constexpr size_t kMaxRequestBody = size_t{32} << 20;

// Serves until listening fails; errors read "listen tcp <addr>: <reason>". Never returns on
// success: nothing stops a server.
std::expected<void, std::string> Serve(const std::string& addr,
                                       std::shared_ptr<const Router> router, TlsContext tls);

}  // namespace morvith::stdlib::modules::http
