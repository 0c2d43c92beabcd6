// The scope walk and the argument parser of the flags module. A parse selects a command path
// (first pass), then gives flags their values and collects positional arguments (second pass).
#include <set>

#include "base/unicode.h"
#include "stdlib/modules/flags/flag_state.h"

namespace morvith::stdlib::modules::flags {
namespace {

using value::Value;

bool trueWord(std::string_view text) {
  std::string lower = base::ToLower(text);
  return lower == "true" || lower == "1" || lower == "t" || lower == "yes" || lower == "y";
}

// An optional "-" and decimal digits; a value outside the 64-bit range is refused.
std::optional<int64_t> parseInt(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

// The scopes of the current command path, deepest first, the global scope last.
std::vector<std::string> scopeChain(const FlagState& state) {
  std::vector<std::string> chain;
  std::string scope = state.currentScope();
  while (!scope.empty()) {
    chain.push_back(scope);
    auto it = state.commands.find(scope);
    if (it == state.commands.end()) break;
    scope = it->second.parent;
  }
  chain.emplace_back();
  return chain;
}

}  // namespace

std::string FlagState::currentScope() const {
  return selectedPath.empty() ? std::string() : selectedPath.back();
}

Scope& FlagState::scope(std::string_view name) {
  auto it = scopes.find(name);
  if (it == scopes.end()) it = scopes.emplace(std::string(name), Scope{}).first;
  return it->second;
}

std::optional<FlagState::Found> FlagState::lookupFlag(std::string_view name) const {
  for (const std::string& s : scopeChain(*this)) {
    auto it = scopes.find(s);
    if (it != scopes.end() && it->second.defs.contains(name)) return Found{s, std::string(name)};
  }
  return std::nullopt;
}

std::optional<FlagState::Found> FlagState::lookupAlias(std::string_view alias) const {
  for (const std::string& s : scopeChain(*this)) {
    auto it = scopes.find(s);
    if (it == scopes.end()) continue;
    auto a = it->second.aliases.find(alias);
    if (a != it->second.aliases.end()) return Found{s, a->second};
  }
  return std::nullopt;
}

std::string PathKey(const std::vector<std::string>& path) {
  std::string key;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) key.push_back('\0');
    key += path[i];
  }
  return key;
}

std::optional<std::string> DoParse(FlagState& state, const std::vector<Value>& elements) {
  state.selectedPath.clear();
  state.positional = value::MakeRef<value::Array>();

  // First pass: each selected command must be a child of the one selected before it.
  std::set<size_t> taken;
  std::string parent;
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto* s = elements[i].as<value::String>();
    if (!s) continue;
    std::string name(s->view());
    if (name == "--") break;
    if (name.starts_with('-')) continue;
    if (auto a = state.commandAliases.find(name); a != state.commandAliases.end()) {
      name = a->second;
    }
    auto c = state.commands.find(name);
    if (c != state.commands.end() && c->second.parent == parent) {
      state.selectedPath.push_back(name);
      taken.insert(i);
      parent = name;
    }
  }
  state.scope("");
  state.scope(state.currentScope());

  // Second pass: flags and positional arguments.
  auto& positional = state.positional->Elements();
  bool afterDashes = false;
  for (size_t j = 0; j < elements.size(); ++j) {
    const Value& element = elements[j];
    const auto* text = afterDashes ? nullptr : element.as<value::String>();
    if (text == nullptr) {
      positional.push_back(element);
      continue;
    }
    std::string arg(text->view());
    if (arg == "--") {
      afterDashes = true;
      continue;
    }
    if (taken.contains(j)) continue;
    bool isLong = arg.starts_with("--");
    if (!isLong && !(arg.starts_with('-') && arg.size() > 1)) {
      positional.push_back(element);
      continue;
    }
    // Name (or alias) and inline value, as the script wrote them.
    std::string body = arg.substr(isLong ? 2 : 1);
    std::optional<std::string> inlineValue;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      inlineValue = body.substr(eq + 1);
      body.resize(eq);
    }
    std::string shown = (isLong ? "--" : "-") + body;
    // A short flag followed by "=" and nothing behaves like the flag alone.
    if (!isLong && inlineValue && inlineValue->empty()) inlineValue.reset();
    auto found = isLong ? state.lookupFlag(body) : state.lookupAlias(body);
    if (!found) return "unknown flag: " + shown;
    Scope& scope = state.scope(found->scope);
    const FlagDef& def = scope.defs.at(found->name);
    FlagValue& value = scope.values[found->name];
    // The element after the flag, taken whatever it holds.
    auto nextText = [&]() -> std::optional<std::string> {
      if (j + 1 >= elements.size()) return std::nullopt;
      const auto* s = elements[j + 1].as<value::String>();
      if (!s) return std::nullopt;
      ++j;
      return std::string(s->view());
    };
    switch (def.type) {
      case FlagType::kString: {
        std::optional<std::string> v = inlineValue ? inlineValue : nextText();
        if (!v) return "missing value for " + shown;
        value.s = *v;
        break;
      }
      case FlagType::kBool:
        value.b = inlineValue ? trueWord(*inlineValue) : true;
        break;
      case FlagType::kInt: {
        std::optional<std::string> v = inlineValue ? inlineValue : nextText();
        if (!v) return "missing value for " + shown;
        std::optional<int64_t> n = parseInt(*v);
        if (!n) return "invalid int for " + shown;
        value.i = *n;
        break;
      }
    }
    value.seen = true;
  }
  return std::nullopt;
}

}  // namespace morvith::stdlib::modules::flags
