// The errno reason texts, indexed by errno value on Linux.
#include "base/os_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/name_table.h"

namespace morvith::base {
namespace {

// Index 0 and the unassigned numbers have no text (an empty one).
constexpr std::string_view kErrnoTextList[] = {
    "",                                                   // 0
    "operation not permitted",                            // 1
    "no such file or directory",                          // 2
    "no such process",                                    // 3
    "interrupted system call",                            // 4
    "input/output error",                                 // 5
    "no such device or address",                          // 6
    "argument list too long",                             // 7
    "exec format error",                                  // 8
    "bad file descriptor",                                // 9
    "no child processes",                                 // 10
    "resource temporarily unavailable",                   // 11
    "cannot allocate memory",                             // 12
    "permission denied",                                  // 13
    "bad address",                                        // 14
    "block device required",                              // 15
    "device or resource busy",                            // 16
    "file exists",                                        // 17
    "invalid cross-device link",                          // 18
    "no such device",                                     // 19
    "not a directory",                                    // 20
    "is a directory",                                     // 21
    "invalid argument",                                   // 22
    "too many open files in system",                      // 23
    "too many open files",                                // 24
    "inappropriate ioctl for device",                     // 25
    "text file busy",                                     // 26
    "file too large",                                     // 27
    "no space left on device",                            // 28
    "illegal seek",                                       // 29
    "read-only file system",                              // 30
    "too many links",                                     // 31
    "broken pipe",                                        // 32
    "numerical argument out of domain",                   // 33
    "numerical result out of range",                      // 34
    "resource deadlock avoided",                          // 35
    "file name too long",                                 // 36
    "no locks available",                                 // 37
    "function not implemented",                           // 38
    "directory not empty",                                // 39
    "too many levels of symbolic links",                  // 40
    "",                                                   // 41
    "no message of desired type",                         // 42
    "identifier removed",                                 // 43
    "channel number out of range",                        // 44
    "level 2 not synchronized",                           // 45
    "level 3 halted",                                     // 46
    "level 3 reset",                                      // 47
    "link number out of range",                           // 48
    "protocol driver not attached",                       // 49
    "no CSI structure available",                         // 50
    "level 2 halted",                                     // 51
    "invalid exchange",                                   // 52
    "invalid request descriptor",                         // 53
    "exchange full",                                      // 54
    "no anode",                                           // 55
    "invalid request code",                               // 56
    "invalid slot",                                       // 57
    "",                                                   // 58
    "bad font file format",                               // 59
    "device not a stream",                                // 60
    "no data available",                                  // 61
    "timer expired",                                      // 62
    "out of streams resources",                           // 63
    "machine is not on the network",                      // 64
    "package not installed",                              // 65
    "object is remote",                                   // 66
    "link has been severed",                              // 67
    "advertise error",                                    // 68
    "srmount error",                                      // 69
    "communication error on send",                        // 70
    "protocol error",                                     // 71
    "multihop attempted",                                 // 72
    "RFS specific error",                                 // 73
    "bad message",                                        // 74
    "value too large for defined data type",              // 75
    "name not unique on network",                         // 76
    "file descriptor in bad state",                       // 77
    "remote address changed",                             // 78
    "can not access a needed shared library",             // 79
    "accessing a corrupted shared library",               // 80
    ".lib section in a.out corrupted",                    // 81
    "attempting to link in too many shared libraries",    // 82
    "cannot exec a shared library directly",              // 83
    "invalid or incomplete multibyte or wide character",  // 84
    "interrupted system call should be restarted",        // 85
    "streams pipe error",                                 // 86
    "too many users",                                     // 87
    "socket operation on non-socket",                     // 88
    "destination address required",                       // 89
    "message too long",                                   // 90
    "protocol wrong type for socket",                     // 91
    "protocol not available",                             // 92
    "protocol not supported",                             // 93
    "socket type not supported",                          // 94
    "operation not supported",                            // 95
    "protocol family not supported",                      // 96
    "address family not supported by protocol",           // 97
    "address already in use",                             // 98
    "cannot assign requested address",                    // 99
    "network is down",                                    // 100
    "network is unreachable",                             // 101
    "network dropped connection on reset",                // 102
    "software caused connection abort",                   // 103
    "connection reset by peer",                           // 104
    "no buffer space available",                          // 105
    "transport endpoint is already connected",            // 106
    "transport endpoint is not connected",                // 107
    "cannot send after transport endpoint shutdown",      // 108
    "too many references: cannot splice",                 // 109
    "connection timed out",                               // 110
    "connection refused",                                 // 111
    "host is down",                                       // 112
    "no route to host",                                   // 113
    "operation already in progress",                      // 114
    "operation now in progress",                          // 115
    "stale NFS file handle",                              // 116
    "structure needs cleaning",                           // 117
    "not a XENIX named type file",                        // 118
    "no XENIX semaphores available",                      // 119
    "is a named type file",                               // 120
    "remote I/O error",                                   // 121
    "disk quota exceeded",                                // 122
    "no medium found",                                    // 123
    "wrong medium type",                                  // 124
    "operation canceled",                                 // 125
    "required key not available",                         // 126
    "key has expired",                                    // 127
    "key has been revoked",                               // 128
    "key was rejected by service",                        // 129
    "owner died",                                         // 130
    "state not recoverable",                              // 131
    "operation not possible due to RF-kill",              // 132
};
// The position in the list is the errno value, so an entry added or dropped in the middle shifts
// every later text to the wrong number; unassigned numbers need their empty entry as a
// placeholder. In the packed table an empty entry has the same start offset as the next one: entry
// 0 spans 0 to 0, entry 1 ("operation not permitted", 23 bytes) spans 0 to 23, and entry 2 starts
// at 23. The list must have static storage, since PackNames takes it as a reference template
// argument.
constexpr auto kErrnoTexts = PackNames<kErrnoTextList>();

}  // namespace

// Looks the number up in the packed table and copies the text into a string the caller owns. A
// number without a text still gives a usable message: 2 becomes "no such file or directory", while
// 41, which has an empty entry, becomes "errno 41". The number comes from the argument and errno
// itself is not read, so a caller can save errno early and format it later.
std::string OsErrorText(int err) {
  // The table size is a size_t; as an int it compares with err without a signed/unsigned mix. With
  // entries 0 to 132 it is 133, which makes 132 the highest number that can have a text.
  constexpr int kCount = static_cast<int>(kErrnoTexts.size());
  // The range tests must come before the lookup: the table's operator[] checks no bounds and also
  // reads the offset after the one asked for, and a negative err would turn into a huge index. The
  // emptiness test then sends the gaps at 41 and 58 to the fallback, which would otherwise yield a
  // message with no reason in it.
  if (err > 0 && err < kCount && !kErrnoTexts[err].empty()) return std::string(kErrnoTexts[err]);
  // Reached for zero, negative numbers, the gaps and everything from 133 up, so 133 gives "errno
  // 133".
  return fmt::format("errno {}", err);
}

// Builds "op path: reason", for example "open /tmp/x: no such file or directory" for op "open" and
// err 2. The path goes in byte for byte, without quoting or shortening.
std::string PathError(std::string_view op, std::string_view path, int err) {
  std::string s;
  // A single allocation for the usual case: 3 of the 32 extra bytes go to the space and the ": ",
  // which leaves 29 for the reason. The example above reserves 4 + 6 + 32 = 42 and uses 38. This
  // is an estimate and no limit; a longer reason, such as the 49 bytes of text 84, makes the
  // string grow.
  s.reserve(op.size() + path.size() + 32);
  s.append(op).append(" ").append(path).append(": ").append(OsErrorText(err));
  return s;
}

// The form for operations on two paths, old one first: "rename a b: invalid cross-device link" for
// err 18. The order of the path arguments is the order in the message, and both are string_views,
// so swapping them at a call compiles without complaint.
std::string LinkError(std::string_view op, std::string_view oldPath, std::string_view newPath,
                      int err) {
  std::string s;
  s.append(op).append(" ").append(oldPath).append(" ").append(newPath).append(": ");
  // The same lookup as in PathError, so a number without a text ends the message with its "errno
  // N" form here too.
  s.append(OsErrorText(err));
  return s;
}

// The form for calls that have no path to name: "fork: resource temporarily unavailable" for op
// "fork" and err 11.
std::string SyscallError(std::string_view op, int err) {
  std::string s(op);
  s.append(": ").append(OsErrorText(err));
  return s;
}

// Tests whether s can be passed on as a C string, which ends at its first NUL: "a\0b" would be
// taken as just "a" and name another file. A refusal looks like a failed system call, false with
// the reason in errno, so a caller can report both the same way. The empty string passes.
bool NoNulByte(std::string_view s) {
  // The search covers the view's whole length, so a NUL in the middle or at the very end is found.
  // On success errno keeps whatever value it had, so it means something only after a false result.
  if (s.find('\0') == std::string_view::npos) return true;
  // EINVAL is 22, which OsErrorText words as "invalid argument". Read errno before making another
  // call that may overwrite it.
  errno = EINVAL;
  return false;
}

}  // namespace morvith::base
