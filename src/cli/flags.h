// A small command-line framework: boolean and string flags with aliases and usage texts,
// generated help and version output. Parsing stops at the first positional argument, so the
// script's own arguments reach it untouched.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::cli {

struct FlagDef {
  std::string name;
  std::string alias;  // empty when none
  bool takesValue = false;
  std::string usage;
};

struct ParsedCommandLine {
  std::vector<bool> switches;       // by flag index
  std::vector<std::string> values;  // by flag index
  std::vector<bool> given;          // by flag index
  std::vector<std::string> args;    // positional arguments, in order
  bool help = false;
  bool version = false;

  bool Bool(std::string_view name) const;
  const std::string& String(std::string_view name) const;
  const std::vector<FlagDef>* flagDefs = nullptr;
};

struct App {
  std::string name;
  std::string usage;
  std::string version;
  std::vector<FlagDef> flags;

  // Parses argv (program name first). Errors read like "flag provided but not defined: -x".
  std::expected<ParsedCommandLine, std::string> Parse(const std::vector<std::string>& argv) const;
  std::string Help(std::string_view program) const;
  std::string VersionLine() const;  // "<name> version <version>"
};

}  // namespace morvith::cli
