// FNV-1a 64-bit hashing, used for string hash keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvith::base {

inline constexpr uint64_t kFnvOffset64 = 14695981039346656037ull;
inline constexpr uint64_t kFnvPrime64 = 1099511628211ull;

constexpr uint64_t Fnv1a64(std::string_view bytes, uint64_t h = kFnvOffset64) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime64;
  }
  return h;
}

}  // namespace morvith::base
