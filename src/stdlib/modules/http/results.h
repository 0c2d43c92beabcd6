// The result shape of the http module's own builtins: (value, None) on success and
// (None, String message) on failure.
#pragma once

#include <string>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::http {

inline Value Success(Value v) { return Ok(std::move(v)); }
inline Value Failure(std::string message) {
  return FailWith(value::MakeString(std::move(message)));
}

// A process-unique identity in pointer text form ("0xc000010000"), for the records that scripts
// only see by name.
std::string NewIdentity();

}  // namespace morvith::stdlib::modules::http
