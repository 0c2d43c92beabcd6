// FNV-1a 64-bit hashing, used for string hash keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvith::base {

inline constexpr uint64_t kFnvOffset64 = 14695981039346656037ull;
inline constexpr uint64_t kFnvPrime64 = 1099511628211ull;

// Four bytes a round, then the rest: map keys are mostly short, and the loop's own steps cost
// as much as the hashing.
constexpr uint64_t Fnv1a64(std::string_view bytes, uint64_t h = kFnvOffset64) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  auto step = [&h](char c) { h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime64; };
  for (; n >= 4; p += 4, n -= 4) {
    step(p[0]);
    step(p[1]);
    step(p[2]);
    step(p[3]);
  }
  for (; n > 0; ++p, --n) step(*p);
  return h;
}

}  // namespace morvith::base
