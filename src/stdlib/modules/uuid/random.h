// The cryptographically strong random source of the UUID generators.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace morvith::stdlib::modules::uuid {

// Fills `out` from the kernel's random source; the error is the system's reason.
std::expected<void, std::string> FillRandom(std::span<uint8_t> out);

}  // namespace morvith::stdlib::modules::uuid
