// Whole-file reading with the platform's error texts ("open x: no such file or directory").
#pragma once

#include <expected>
#include <string>

namespace morvith::base {

std::expected<std::string, std::string> ReadFile(const std::string& path);

}  // namespace morvith::base
