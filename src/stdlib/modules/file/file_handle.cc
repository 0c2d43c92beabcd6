#include "stdlib/modules/file/file_handle.h"

#include <unistd.h>

namespace morvith::stdlib::modules::file {

value::ObjectKind FileHandle::Kind() {
  static const value::ObjectKind kind = value::NewObjectKind();
  return kind;
}

// A handle that no script can reach any more gives its descriptor back.
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle* FileHandle::From(const value::Value& v) {
  if (v.kind() != Kind()) return nullptr;
  return static_cast<FileHandle*>(v.asObject());
}

void FileHandle::InspectTo(std::string& out) const {
  out += "[file path=";
  out += path_;
  out += " mode=";
  out += mode_;
  out += ']';
}

}  // namespace morvith::stdlib::modules::file
