// The process-wide state of the flags module: declared commands and flags per scope, handler
// tags, and what the last parse selected and collected. One lock serialises every builtin.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace morvith::stdlib::modules::flags {

struct CommandDef {
  std::string name;
  std::string alias;
  std::string usage;
  std::string parent;  // "" for a top-level command
};

enum class FlagType { kString = 0, kBool = 1, kInt = 2 };

struct FlagDef {
  std::string name;
  std::string alias;
  FlagType type = FlagType::kString;
  std::string usage;
  std::string defaultS;
  bool defaultB = false;
  int64_t defaultI = 0;
};

struct FlagValue {
  bool seen = false;
  std::string s;
  bool b = false;
  int64_t i = 0;
};

// A scope is "" (global) or a command name.
struct Scope {
  std::map<std::string, FlagDef, std::less<>> defs;
  std::map<std::string, std::string, std::less<>> aliases;  // alias -> flag name
  std::map<std::string, FlagValue, std::less<>> values;
};

struct FlagState {
  std::map<std::string, CommandDef, std::less<>> commands;
  std::map<std::string, std::string, std::less<>> commandAliases;  // alias -> command name
  std::map<std::string, Scope, std::less<>> scopes;
  std::map<std::string, value::Value, std::less<>> handlerTags;  // path key -> tag
  std::vector<std::string> selectedPath;
  // Shared with the Arrays that Args and Run hand out; a new one for every parse.
  value::Ref<value::Array> positional = value::MakeRef<value::Array>();

  // The scope new flags go to: the last selected command, or "".
  std::string currentScope() const;
  // Makes the scope's maps when they are missing.
  Scope& scope(std::string_view name);

  struct Found {
    std::string scope;
    std::string name;
  };
  // The flag named `name` (or, by alias, `alias`) in the nearest scope of the current command
  // path, the global scope last.
  std::optional<Found> lookupFlag(std::string_view name) const;
  std::optional<Found> lookupAlias(std::string_view alias) const;
};

// The state and the lock that every builtin holds while it runs.
std::mutex& StateLock();
FlagState& State();

// Parses `elements` against the declarations; the message of the first failure.
std::optional<std::string> DoParse(FlagState& state, const std::vector<value::Value>& elements);

// The key under which Handle files a command path: the names joined by NUL.
std::string PathKey(const std::vector<std::string>& path);

}  // namespace morvith::stdlib::modules::flags
