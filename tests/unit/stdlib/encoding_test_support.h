// Calling the encoding module's functions from its tests.
#pragma once

#include <string_view>
#include <vector>

#include "module_test_support.h"
#include "stdlib/library.h"
#include "stdlib/modules/encoding/encoding.h"

namespace morvith::stdlib::modules::encoding {

inline value::Value Call(std::string_view fn, std::vector<value::Value> args) {
  return test_support::CallModule<Module>(fn, std::move(args));
}

// The first slot of a result tuple.
inline value::Value First(const value::Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

}  // namespace morvith::stdlib::modules::encoding
