// Content types: by file extension, and guessed from the first bytes of a body.
#pragma once

#include <string>
#include <string_view>

namespace morvith::stdlib::modules::http {

// The type guessed from at most the first 512 bytes; "application/octet-stream" when nothing
// fits and the bytes are not text.
std::string DetectContentType(std::string_view data);

// The type of a file name's extension (".css", ...), or "" when the extension is not known.
std::string TypeByExtension(std::string_view name);

}  // namespace morvith::stdlib::modules::http
