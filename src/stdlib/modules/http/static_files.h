// The static file server: files below a root directory with content types, Last-Modified,
// conditional and byte-range requests, directory listings and index pages. It never serves a
// file whose real path (after symbolic links) lies outside the root.
#pragma once

#include <string>

#include "stdlib/modules/http/exchange_types.h"

namespace morvith::stdlib::modules::http {

// The file handler over `root`, adding the nosniff and frame-deny headers to every response.
Handler NewSecureFileHandler(std::string root);
// Passes requests whose path starts with `prefix` on with the prefix removed; 404 otherwise.
Handler StripPrefix(std::string prefix, Handler next);

// An HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT") of Unix seconds, and back.
std::string HttpDate(int64_t unixSeconds);
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace morvith::stdlib::modules::http
