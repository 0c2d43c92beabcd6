// Writing formatted files: backups created exclusively beside the file, and the new content
// written to a temporary file in the same folder, flushed to disk and renamed over the file, so
// that a failed write never leaves a damaged source.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>

namespace morvith::lint {

// The system calls of a write; tests replace them to simulate failures part-way.
struct FileOps {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);

  FileOps();
};

// Copies the file to "<path>.backup.YYYYMMDD-HHMMSS" (local time), or that name with ".1", ".2",
// ... when it is taken, with the file's permission bits. No backup for a path that does not
// exist. Returns the backup's name ("" when none was made) or the failure's text.
std::expected<std::string, std::string> CreateBackup(const std::string& path, const FileOps& ops);

// A file that exists and that the caller may not write (access W_OK) gives the failure's text;
// a missing one passes.
std::expected<void, std::string> CheckWritable(const std::string& path);

// Replaces the file's content: a temporary file beside the real file (symbolic links resolved),
// written, synced and renamed over it, keeping the file's owner, group and permission bits. Where
// the owner cannot be kept (a file of another user that the caller may write), the file is
// overwritten in place instead. A new file gets mode 0666 less the umask. Temporary files that
// an ended run left in the folder are removed first. Returns the failure's text.
std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     const std::string& text, const FileOps& ops);

}  // namespace morvith::lint
