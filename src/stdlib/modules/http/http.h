// The http module: an HTTP client, and HTTP and HTTPS servers whose handlers are script
// functions, with static files and middleware chains.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::http {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::http
