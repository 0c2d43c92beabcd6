// Reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace morvith::stdlib::modules::http {

// "Not Found" for 404; "" for a code without a phrase.
std::string_view StatusText(int code);

}  // namespace morvith::stdlib::modules::http
