// File-system operations shared by the os and file modules, with the error texts scripts see
// ("open x: no such file or directory"): time texts and entry tuples for listings, sorted
// directory reads, recursive creation and removal, permission changes and temporary names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace morvith::stdlib::modules::os {

using Status = std::expected<void, std::string>;

// A modification time in UTC as "2006-01-02T15:04:05Z" (fractions cut off).
std::string TimeText(const struct stat& st);
// The tuple (name, is-directory, size, time text) describing one directory entry.
value::Value EntryTuple(std::string_view name, const struct stat& st);
// The same for an entry whose status could not be read: size 0 and no time.
value::Value EntryTupleWithoutStatus(std::string_view name, bool isDir);

// stat or lstat; the error text reads "stat x: reason" / "lstat x: reason".
std::expected<struct stat, std::string> StatPath(const std::string& path);
std::expected<struct stat, std::string> LstatPath(const std::string& path);
// True for the errors that mean "there is nothing at this path".
bool IsNotExistError(int err);

struct DirEntry {
  std::string name;
  bool isDir;  // as the listing saw it
};
// The entries of a directory, "." and ".." left out, sorted by name byte by byte.
std::expected<std::vector<DirEntry>, std::string> ReadDirSorted(const std::string& path);
// One entry tuple per entry, in name order, each described without following links.
std::expected<value::Value, std::string> ListDirDetailed(const std::string& path);

// Writes all of `data`, however many writes it takes; 0, or the errno of the failure.
int WriteAll(int fd, std::string_view data);
// Opens, writes all of `data` and closes; errors name the failing step ("open", "write", "close").
Status WriteWholeFile(const std::string& path, std::string_view data, int flags, mode_t perm);

// Creates the directory and its missing parents; an existing directory succeeds.
Status MakeDirectories(const std::string& path, mode_t perm);
// Removes a file or an empty directory.
Status RemovePath(const std::string& path);
// Removes the path and everything below it, never following links; a missing path succeeds.
Status RemoveTree(const std::string& path);
// Permission bits from a script's mode number (its low 32 bits, the permission bits and the
// set-user-id, set-group-id and sticky flags at their portable positions).
Status ChangeMode(const std::string& path, int64_t mode);
// Sets access and modification time in whole seconds since the epoch.
Status ChangeTimes(const std::string& path, int64_t atime, int64_t mtime);

// $TMPDIR, or /tmp, without a trailing slash.
std::string TempDirectory();
// A new empty file (0600) or directory (0700) named by the pattern, its last '*' replaced by a
// random number (appended when there is none), in `dir` or TempDirectory() when dir is "".
std::expected<std::string, std::string> CreateTempFile(const std::string& dir,
                                                       std::string_view pattern);
std::expected<std::string, std::string> CreateTempDir(const std::string& dir,
                                                      std::string_view pattern);

}  // namespace morvith::stdlib::modules::os
