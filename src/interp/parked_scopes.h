// Call scopes kept for reuse by a body (see Environment::ParkCall).
#pragma once

#include <cstdint>

namespace morvith::interp {

class Environment;

// Call scopes kept for reuse, linked through their enclosing-scope link.
struct ParkedScopes {
  static constexpr uint32_t kMax = 16;  // enough for the live calls of most recursions
  Environment* head = nullptr;
  uint32_t count = 0;
};

}  // namespace morvith::interp
