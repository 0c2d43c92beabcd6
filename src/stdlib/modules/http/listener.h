// The HTTP/1.1 server underneath the module's servers: listens on an address, serves each
// connection on a thread of its own, reads requests (bodies capped at 32 MiB), hands them to a
// router and writes the responses, with TLS when a context is given.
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
