#include "stdlib/registry.h"

namespace morvith::stdlib {
namespace {

constexpr std::string_view kNames[] = {
    "errors", "fmt",   "exec",   "http",  "math",   "strings",     "unicode",
    "datetime", "os",  "file",   "log",   "json",   "box",         "regex",
    "assert", "arrays", "input", "flags", "path",   "cast",        "config",
    "collections", "db", "reflect", "sync", "uuid", "encoding",
};

}  // namespace

std::span<const std::string_view> ModuleNames() { return kNames; }

const value::Module* FindModule(std::string_view name) {
  // Modules join the table as they are built.
  return nullptr;
}

}  // namespace morvith::stdlib
