#include "stdlib/modules/os/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/os_error.h"

extern char** environ;

namespace morvith::stdlib::modules::os {
namespace {

std::mutex& envMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

bool validName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  // A name holding NUL or '=' cannot be set, so it is never found.
  if (!validName(name)) return std::nullopt;
  std::string key(name);
  std::lock_guard lock(envMutex());
  const char* v = ::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnv(std::string_view name) { return LookupEnv(name).value_or(""); }

std::expected<void, std::string> SetEnv(std::string_view name, std::string_view value) {
  if (!validName(name) || value.find('\0') != std::string_view::npos) {
    return std::unexpected(base::SyscallError("setenv", EINVAL));
  }
  std::string key(name), val(value);
  std::lock_guard lock(envMutex());
  if (::setenv(key.c_str(), val.c_str(), 1) != 0) {
    return std::unexpected(base::SyscallError("setenv", errno));
  }
  return {};
}

std::expected<void, std::string> UnsetEnv(std::string_view name) {
  // unsetenv would act on the part before a NUL, a different variable: refuse it.
  if (!validName(name)) return std::unexpected(base::SyscallError("unsetenv", EINVAL));
  std::string key(name);
  std::lock_guard lock(envMutex());
  if (::unsetenv(key.c_str()) != 0) return std::unexpected(base::SyscallError("unsetenv", errno));
  return {};
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  std::lock_guard lock(envMutex());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void ClearEnv() {
  std::lock_guard lock(envMutex());
  // Variable by variable: clearenv() may free the block that a reader elsewhere still holds.
  while (environ != nullptr && environ[0] != nullptr) {
    const char* entry = environ[0];
    const char* eq = std::strchr(entry, '=');
    std::string key = eq ? std::string(entry, eq) : std::string(entry);
    if (key.empty() || ::unsetenv(key.c_str()) != 0) {
      // An entry unsetenv cannot name (no name before '='): drop it from the block directly.
      char** p = environ;
      while ((p[0] = p[1]) != nullptr) ++p;
    }
  }
}

}  // namespace morvith::stdlib::modules::os
