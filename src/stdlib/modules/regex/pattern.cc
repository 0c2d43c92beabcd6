// RE2 accepts a few things the dialect refuses (the any-byte escape \C, two groups with one
// name, unbounded nesting); a scan before compiling refuses those in the dialect's words. RE2's
// own errors are then renamed, and their offending part made the one the dialect shows.
#include "stdlib/modules/regex/pattern.h"

#include <re2/re2.h>

#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"

namespace morvith::stdlib::modules::regex {
namespace {

std::string syntaxError(std::string_view problem, std::string_view part) {
  std::string s = "error parsing regexp: ";
  s += problem;
  s += ": `";
  s += part;
  s += '`';
  return s;
}

bool isWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The position just past the bracket expression opening at `i`, or the end of the pattern when
// it does not close (the engine reports that). Sets `bad` on the \C escape inside.
size_t skipClass(std::string_view p, size_t i, bool& bad) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading ] is literal
  while (j < p.size()) {
    char c = p[j];
    if (c == '\\') {
      if (j + 1 < p.size() && p[j + 1] == 'C') {
        bad = true;
        return j;
      }
      j += 2;
    } else if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      size_t close = p.find(":]", j + 2);
      j = close == std::string_view::npos ? j + 1 : close + 2;
    } else if (c == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return p.size();
}

std::optional<std::string> prescan(std::string_view p) {
  std::vector<std::string_view> names;
  int depth = 0;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) break;  // trailing backslash: the engine reports it
      char e = p[i + 1];
      if (e == 'C') return syntaxError("invalid escape sequence", "\\C");
      if (e == 'Q') {
        size_t end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) break;
        i = end + 2;
        continue;
      }
      i += 2;
    } else if (c == '[') {
      bool bad = false;
      i = skipClass(p, i, bad);
      if (bad) return syntaxError("invalid escape sequence", "\\C");
    } else if (c == '(') {
      if (++depth > kMaxNesting) return syntaxError("expression nests too deeply", p);
      if (p.substr(i, 4) == "(?P<") {
        size_t close = p.find('>', i + 4);
        if (close != std::string_view::npos) {
          std::string_view name = p.substr(i + 4, close - i - 4);
          bool word = !name.empty();
          for (char n : name) word = word && isWordByte(n);
          if (word) {
            for (std::string_view seen : names) {
              if (seen == name) {
                return syntaxError("invalid named capture", p.substr(i, close + 1 - i));
              }
            }
            names.push_back(name);
          }
        }
      }
      ++i;
    } else {
      if (c == ')' && depth > 0) --depth;
      ++i;
    }
  }
  return std::nullopt;
}

std::string_view problemOf(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return "unexpected error";
  }
}

std::string engineError(const RE2& re, std::string_view pattern) {
  std::string part = re.error_arg();
  switch (re.error_code()) {
    case RE2::ErrorMissingParen:
    case RE2::ErrorUnexpectedParen:
    case RE2::ErrorPatternTooLarge:
      part = pattern;
      break;
    case RE2::ErrorTrailingBackslash:
      part.clear();
      break;
    case RE2::ErrorBadUTF8: {
      // The rest of the pattern from the first ill-formed byte.
      size_t i = 0;
      while (i < pattern.size()) {
        base::DecodedRune d = base::DecodeRune(pattern.substr(i));
        if (d.rune == base::kRuneError && d.size == 1) break;
        i += static_cast<size_t>(d.size);
      }
      part = pattern.substr(i);
      break;
    }
    case RE2::ErrorBadEscape:
      // "\x{110000" is shown with its closing brace.
      if (part.starts_with("\\x{") && !part.ends_with("}")) {
        size_t at = pattern.find(part);
        if (at != std::string_view::npos && at + part.size() < pattern.size() &&
            pattern[at + part.size()] == '}') {
          part += '}';
        }
      }
      break;
    default:
      break;
  }
  return syntaxError(problemOf(re.error_code()), part);
}

// True when the pattern holds the assertion \B (an escaped backslash followed by B is not one).
bool hasNonBoundary(std::string_view p) {
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] == 'B') return true;
    ++i;  // the escaped character
  }
  return false;
}

struct PatternCache {
  struct Entry {
    std::string pattern;
    std::shared_ptr<const CompiledPattern> compiled;
  };
  std::mutex mu;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // keys point into order
};

PatternCache& patternCache() {
  static auto* cache = new PatternCache();  // never destroyed: tasks may match while main exits
  return *cache;
}

}  // namespace

std::expected<std::unique_ptr<CompiledPattern>, std::string> CompilePattern(
    std::string_view pattern) {
  if (auto refused = prescan(pattern)) return std::unexpected(std::move(*refused));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMemoryBudget);
  auto compiled = std::make_unique<CompiledPattern>();
  compiled->re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->re->ok()) return std::unexpected(engineError(*compiled->re, pattern));
  compiled->mayMatchInsideCharacter = hasNonBoundary(pattern);
  return compiled;
}

std::expected<std::shared_ptr<const CompiledPattern>, std::string> CachedPattern(
    std::string_view pattern) {
  PatternCache& cache = patternCache();
  if (pattern.size() <= kLongestCachedPattern) {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.index.find(pattern); it != cache.index.end()) {
      cache.order.splice(cache.order.begin(), cache.order, it->second);
      return it->second->compiled;
    }
  }
  // Compiled outside the lock: other tasks' lookups do not wait for it.
  auto compiled = CompilePattern(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  std::shared_ptr<const CompiledPattern> shared = std::move(*compiled);
  if (pattern.size() <= kLongestCachedPattern) {
    std::lock_guard lock(cache.mu);
    if (!cache.index.contains(pattern)) {
      cache.order.push_front(PatternCache::Entry{std::string(pattern), shared});
      cache.index.emplace(cache.order.front().pattern, cache.order.begin());
      if (cache.order.size() > kCachedPatterns) {
        cache.index.erase(cache.order.back().pattern);
        cache.order.pop_back();  // a task still matching with it keeps its own reference
      }
    }
  }
  return shared;
}

}  // namespace morvith::stdlib::modules::regex
