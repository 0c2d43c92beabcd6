// The open-file value of the file module: a descriptor with the path and mode the script gave.
// Every copy of the value is the same handle, and the lock makes calls from several tasks take
// turns, so a Close can never pull the descriptor from under a read.
#pragma once

#include <mutex>
#include <string>

#include "value/value.h"

namespace morvith::stdlib::modules::file {

class FileHandle final : public value::Object {
 public:
  static value::ObjectKind Kind();

  FileHandle(int fd, std::string path, std::string mode)
      : Object(Kind()), fd_(fd), path_(std::move(path)), mode_(std::move(mode)) {}
  ~FileHandle() override;

  // The handle as a FileHandle when `v` is one, else nullptr.
  static FileHandle* From(const value::Value& v);

  const std::string& path() const noexcept { return path_; }
  const std::string& mode() const noexcept { return mode_; }
  // The descriptor, -1 once closed. Read and change it under lock().
  int& fd() noexcept { return fd_; }
  std::mutex& lock() noexcept { return mu_; }

  std::string_view Type() const override { return "FILE_HANDLE"; }
  void InspectTo(std::string& out) const override;

 private:
  std::mutex mu_;
  int fd_;
  std::string path_;
  std::string mode_;
};

}  // namespace morvith::stdlib::modules::file
