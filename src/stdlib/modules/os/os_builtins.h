// The os builtins of the file-system and platform files, for the module table in os.cc, and
// the small argument helpers they share.
#pragma once

#include <string>
#include <string_view>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::os {

// Checks for a builtin taking one String: the count message names `params`.
template <class Body>
Value WithOneString(Args args, std::string_view fn, std::string_view params, Body body) {
  if (args.size() != 1) return Fail(Requires(fn, 1, params));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail(ArgumentMustBe(fn, "string"));
  return body(std::string(s->view()));
}

// (None, None) on success, else the failure with `prefix` before the error text.
template <class Status>
Value Done(const Status& status, std::string_view prefix) {
  if (!status) return Fail(std::string(prefix) + status.error());
  return Ok(value::NullValue);
}

// A whole file as a String, or "failed to read file: %v"; `fn` names the builtin in messages.
Value ReadWholeFile(Args args, std::string_view fn);

// Files and directories.
Value Mkdir(Args args);
Value MkdirAll(Args args);
Value Remove(Args args);
Value RemoveAll(Args args);
Value Rename(Args args);
Value ReadFile(Args args);
Value WriteFile(Args args);
Value ReadDir(Args args);
Value Stat(Args args);
Value Exists(Args args);
Value CreateTemp(Args args);
Value Chmod(Args args);
Value Chtimes(Args args);

// Platform queries and system commands.
Value Type(Args args);
Value Version(Args args);
Value Arch(Args args);
Value Shutdown(Args args);
Value ListDevices(Args args);
Value GetDeviceInfo(Args args);

}  // namespace morvith::stdlib::modules::os
