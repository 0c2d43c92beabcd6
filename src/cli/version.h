// Build variables of the console program.
#pragma once

namespace morvith::cli {
inline constexpr const char* kName = "Morvith";
inline constexpr const char* kVersion = "4.6.0";
}  // namespace morvith::cli
