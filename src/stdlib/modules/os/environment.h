// The process environment behind one lock. setenv may move the environment block while another
// thread reads it, so every reader and writer of the library goes through these functions, and
// child processes get a copy taken under the same lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::os {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The value, or "" when the variable is not set.
std::string GetEnv(std::string_view name);
// Errors read "setenv: invalid argument" (empty name, '=' or NUL in the name, NUL in the value).
std::expected<void, std::string> SetEnv(std::string_view name, std::string_view value);
// Errors read "unsetenv: invalid argument"; removing an unset variable succeeds.
std::expected<void, std::string> UnsetEnv(std::string_view name);
// Every variable as "KEY=value", in the order the environment holds them.
std::vector<std::string> Environ();
void ClearEnv();

}  // namespace morvith::stdlib::modules::os
