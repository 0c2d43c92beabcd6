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

// Replaces the file's content: a temporary file beside the real file (symbolic links resolved),
// written, synced and renamed over it, keeping the file's permission bits. A new file gets mode
// 0666 less the umask. Returns the failure's text.
std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     const std::string& text, const FileOps& ops);

}  // namespace morvith::lint
