/*
 * Turns argv into switches, string values and positional arguments, and prints the help text from
 * the same flag table. Parse fills vectors that run parallel to the App's flags, and the lookups
 * find a flag's index by name and read the same slot. The parsed result points at that table, so
 * the App must stay alive and its flags unchanged while lookups are made.
 */
#include "cli/flags.h"

#include <algorithm>

namespace morvith::cli {
namespace {

// Returns the index of the first flag whose name or alias matches, or -1. Parse strips one or two
// dashes beforehand, so -debug and --d both find "debug".
int FindFlag(const std::vector<FlagDef>& flags, std::string_view name) {
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].name == name || (!flags[i].alias.empty() && flags[i].alias == name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Accepts exactly these spellings; "yes" or "tRUE" is an error.
std::expected<bool, std::string> ParseBoolText(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) return false;
  return std::unexpected("parse error");
}

}  // namespace

bool ParsedCommandLine::Bool(std::string_view name) const {
  int i = flagDefs ? FindFlag(*flagDefs, name) : -1;
  return i >= 0 && switches[i];
}

// An unknown name yields a static empty string, so the returned reference is valid either way. An
// empty result does not tell a missing flag from one given an empty value.
const std::string& ParsedCommandLine::String(std::string_view name) const {
  static const std::string kEmpty;
  int i = flagDefs ? FindFlag(*flagDefs, name) : -1;
  return i >= 0 ? values[i] : kEmpty;
}

std::expected<ParsedCommandLine, std::string> App::Parse(
    const std::vector<std::string>& argv) const {
  ParsedCommandLine out;
  out.flagDefs = &flags;
  out.switches.assign(flags.size(), false);
  out.values.assign(flags.size(), "");
  out.given.assign(flags.size(), false);
  size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // The separator itself is dropped, and the words after it are positional even when they start
    // with a dash.
    if (a == "--") {
      ++i;
      break;
    }
    // A lone "-" is shorter than two characters and so counts as positional.
    if (a.size() < 2 || a[0] != '-') break;  // first positional argument
    std::string_view body(a);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return std::unexpected("bad flag syntax: " + a);
    }
    std::string_view name = body;
    std::string_view inlineValue;
    bool hasInline = false;
    // Splits at the first "=" only: --output=a=b gives the name "output" and the value "a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      inlineValue = body.substr(eq + 1);
      hasInline = true;
    }
    // The framework's own switches take a boolean value like any other: --version=false is off.
    if (name == "help" || name == "h" || name == "version" || name == "v") {
      bool on = true;
      if (hasInline) {
        auto b = ParseBoolText(inlineValue);
        if (!b) {
          return std::unexpected("invalid boolean value \"" + std::string(inlineValue) +
                                 "\" for -" + std::string(name) + ": parse error");
        }
        on = *b;
      }
      (name[0] == 'h' ? out.help : out.version) = on;
      continue;
    }
    int f = FindFlag(flags, name);
    if (f < 0) return std::unexpected("flag provided but not defined: -" + std::string(name));
    out.given[f] = true;
    if (flags[f].takesValue) {
      if (hasInline) {
        out.values[f] = std::string(inlineValue);
      } else if (i + 1 < argv.size()) {
        // Takes the next word whatever it looks like: "--lint --debug" sets lint to "--debug" and
        // leaves debug off. A repeated flag keeps its last value.
        out.values[f] = argv[++i];
      } else {
        return std::unexpected("flag needs an argument: -" + std::string(name));
      }
    } else if (hasInline) {
      auto b = ParseBoolText(inlineValue);
      if (!b) {
        return std::unexpected("invalid boolean value \"" + std::string(inlineValue) +
                               "\" for -" + std::string(name) + ": parse error");
      }
      out.switches[f] = *b;
    } else {
      out.switches[f] = true;
    }
  }
  for (; i < argv.size(); ++i) out.args.push_back(argv[i]);
  return out;
}

std::string App::Help(std::string_view program) const {
  std::string h;
  h += "NAME:\n   " + name + " - " + usage + "\n\n";
  h += "USAGE:\n   " + std::string(program) + " [options] [path] [script arguments...]\n\n";
  h += "VERSION:\n   " + version + "\n\n";
  h += "OPTIONS:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  auto add = [&](const std::string& n, const std::string& alias, bool value,
                 const std::string& text) {
    std::string left = "--" + n;
    if (!alias.empty()) left += ", -" + alias;
    if (value) left += " value";
    rows.emplace_back(left, text);
  };
  for (const FlagDef& f : flags) add(f.name, f.alias, f.takesValue, f.usage);
  add("help", "h", false, "show help");
  add("version", "v", false, "print the version");
  // Usage texts start two columns past the longest left part. With MakeApp's table that is
  // --circular-imports-warnings-only at 32 characters, so "--repl, -r", at 10, is followed by 24
  // spaces.
  size_t width = 0;
  for (auto& r : rows) width = std::max(width, r.first.size());
  for (auto& r : rows) {
    h += "   " + r.first;
    if (!r.second.empty()) h += std::string(width - r.first.size() + 2, ' ') + r.second;
    h += "\n";
  }
  return h;
}

std::string App::VersionLine() const { return name + " version " + version + "\n"; }

}  // namespace morvith::cli
