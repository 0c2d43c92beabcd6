// Operating-system error texts in the form scripts see: lower-case reasons such as
// "no such file or directory", wrapped as "open x: no such file or directory".
#pragma once

#include <string>
#include <string_view>

namespace morvith::base {

// The reason text for an errno value; unknown values give "errno N".
std::string OsErrorText(int err);
// "op path: reason", e.g. "open data.txt: no such file or directory".
std::string PathError(std::string_view op, std::string_view path, int err);
// "op old new: reason", for two-path operations such as rename and link.
std::string LinkError(std::string_view op, std::string_view oldPath, std::string_view newPath,
                      int err);
// "op: reason", for calls without a path.
std::string SyscallError(std::string_view op, int err);

// Paths and arguments reach the system as C strings, which end at the first NUL byte: one inside
// would cut the name short without a word ("secret\0.png" would open "secret"). True when `s`
// holds no NUL; otherwise sets errno to EINVAL, the system's reason for such a name ("invalid
// argument"), and returns false. Use as `if (!NoNulByte(path) || ::open(path.c_str(), ...) < 0)`.
bool NoNulByte(std::string_view s);

}  // namespace morvith::base
