// The client builtins of the http module.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::http {

Value Get(Args args);
Value Post(Args args);
Value NewRequest(Args args);
Value Do(Args args);
Value Put(Args args);
Value Delete(Args args);
Value Head(Args args);
Value SetHeader(Args args);

}  // namespace morvith::stdlib::modules::http
