// The file builtins that work on paths, for the module table in file.cc.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::file {

Value Walk(Args args);
Value Read(Args args);
Value ReadLines(Args args);
Value Write(Args args);
Value WriteLines(Args args);
Value Append(Args args);
Value Copy(Args args);
Value Create(Args args);
Value Size(Args args);
Value IsDir(Args args);
Value IsFile(Args args);
Value List(Args args);
Value Move(Args args);
Value Delete(Args args);
Value Remove(Args args);
Value Exists(Args args);
Value Touch(Args args);
Value Chmod(Args args);
Value TempFile(Args args);
Value TempDir(Args args);
Value CreateDirAll(Args args);
Value RemoveAll(Args args);
Value IsEmpty(Args args);
Value GetAllFiles(Args args);
Value ListRich(Args args);

}  // namespace morvith::stdlib::modules::file
