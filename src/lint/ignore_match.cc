/*
 * Decides whether a path falls under an ignore pattern, with a small recursive glob matcher and
 * plain substring tests. The two ignore matchers work on a copy of the path with '\' turned into
 * '/', and pick a test by the shape of the pattern: "**", the place of a '/', or a '*'. GlobMatch
 * checks the class syntax of the whole pattern before globAt compares; both steps parse classes
 * with matchClass, so they agree on what is malformed.
 */
#include "lint/ignore_match.h"

#include <vector>

#include "base/utf8.h"

namespace morvith::lint {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// S holds "/part/" somewhere.
bool containsElement(std::string_view s, std::string_view part) {
  // Needs a slash on both sides, so a first or last path element is missed; callers add their own
  // tests for those.
  return contains(s, "/" + std::string(part) + "/");
}

// One class item character: anything but '-' and ']' (which would make the class malformed).
bool classChar(std::string_view& p, char32_t& out) {
  if (p.empty() || p[0] == '-' || p[0] == ']') return false;
  base::DecodedRune r = base::DecodeRune(p);
  out = r.rune;
  p.remove_prefix(static_cast<size_t>(r.size));
  return true;
}

// Parses the class at p (just after '['); on success leaves p after ']' and tells whether
// `c` is in it.
bool matchClass(std::string_view& p, char32_t c, bool& inClass) {
  bool negate = false;
  if (!p.empty() && p[0] == '^') {
    negate = true;
    p.remove_prefix(1);
  }
  bool matched = false;
  int items = 0;
  for (;;) {
    if (p.empty()) return false;
    // A ']' closes the class only after at least one item. In "[]" or "[^]" it goes on to
    // classChar, which refuses it, so an empty class is malformed.
    if (p[0] == ']' && items > 0) {
      p.remove_prefix(1);
      break;
    }
    char32_t lo = 0, hi = 0;
    if (!classChar(p, lo)) return false;
    hi = lo;
    if (!p.empty() && p[0] == '-') {
      p.remove_prefix(1);
      if (!classChar(p, hi)) return false;
    }
    // Parsing goes on after a hit because p must end up past the ']'. A reversed range such as
    // "c-a" is well formed but holds nothing.
    if (lo <= c && c <= hi) matched = true;
    ++items;
  }
  inClass = matched != negate;
  return true;
}

// Checks the whole pattern for malformed classes.
bool wellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '[') {
      p.remove_prefix(1);
      bool unused = false;
      if (!matchClass(p, 0, unused)) return false;
    } else {
      p.remove_prefix(1);
    }
  }
  return true;
}

bool globAt(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p[0] == '*') {
      while (!p.empty() && p[0] == '*') p.remove_prefix(1);
      if (p.empty()) return t.find('\\') == std::string_view::npos;
      // Lets the star take i bytes and tries the remaining pattern there: "a*c" on "abc" fails at
      // i = 0 with "bc" and matches at i = 1 with "c". A '\' ends the search but a '/' does not,
      // so one star can span several path elements.
      for (size_t i = 0; i <= t.size(); ++i) {
        if (globAt(p, t.substr(i))) return true;
        if (i < t.size() && t[i] == '\\') return false;
      }
      return false;
    }
    if (t.empty()) return false;
    base::DecodedRune r = base::DecodeRune(t);
    if (p[0] == '?') {
      if (r.rune == '\\') return false;
      p.remove_prefix(1);
    } else if (p[0] == '[') {
      p.remove_prefix(1);
      bool in = false;
      if (!matchClass(p, r.rune, in) || !in) return false;
    } else {
      base::DecodedRune q = base::DecodeRune(p);
      if (q.size != r.size ||
          p.substr(0, static_cast<size_t>(q.size)) != t.substr(0, static_cast<size_t>(r.size))) {
        return false;
      }
      p.remove_prefix(static_cast<size_t>(q.size));
    }
    t.remove_prefix(static_cast<size_t>(r.size));
  }
  return t.empty();
}

// The separator must not be empty, or the loop would never end. The result has at least one part,
// and "**" split at "**" gives two empty ones.
std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

bool matchesRecursivePattern(std::string_view x, std::string_view s) {
  std::vector<std::string_view> parts = splitAll(x, "**");
  if (parts.size() == 3 && parts[0].empty() && parts[2].empty()) {
    std::string_view m = parts[1];
    while (!m.empty() && m.front() == '/') m.remove_prefix(1);
    while (!m.empty() && m.back() == '/') m.remove_suffix(1);
    std::string mid(m);
    return mid.empty() || containsElement(s, mid) || s.starts_with(mid + "/") ||
           s.ends_with("/" + mid);
  }
  if (parts.size() == 2) {
    std::string_view r = parts[0], t = parts[1];
    if (r.ends_with('/')) r.remove_suffix(1);
    if (t.starts_with('/')) t.remove_prefix(1);
    std::string tail(t);
    if (r.empty() && t.empty()) return true;
    if (r.empty()) {
      return containsElement(s, tail) || s.ends_with("/" + tail) || contains(s, tail + "/");
    }
    if (t.empty()) return s.starts_with(r);
    if (!contains(s, r)) return false;
    if (contains(t, "/")) return containsElement(s, tail) || s.ends_with("/" + tail);
    return containsElement(s, tail) || s.ends_with("/" + tail) || contains(s, tail + "/");
  }
  std::string plain;
  for (std::string_view part : parts) plain += part;
  return contains(s, plain);
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text) {
  if (!wellFormed(pattern)) return false;
  return globAt(pattern, text);
}

std::string_view PathBaseName(std::string_view path) {
  if (path.empty()) return ".";
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  // A path made only of separators has shrunk to one by now. Without this return the search below
  // would give an empty name for it.
  if (path.size() == 1 && isSep(path[0])) return path;
  size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool MatchesIgnorePattern(std::string_view pattern, std::string_view path) {
  std::string s = slashes(path);
  std::string_view base = PathBaseName(path);
  // The base name is tried first, so "*.o" covers "src/a.o" without naming the directory.
  if (GlobMatch(pattern, base)) return true;
  if (contains(pattern, "**")) return matchesRecursivePattern(pattern, s);
  return contains(pattern, "/") && contains(s, pattern);
}

bool MatchesGitignorePattern(std::string_view line, std::string_view path) {
  std::string s = slashes(path);
  std::string l = slashes(line);
  std::string_view base = PathBaseName(path);
  if (l.ends_with('/')) return contains(s, l);
  if (!contains(l, "/")) {
    if (contains(l, "*")) {
      if (GlobMatch(l, base)) return true;
      // Directories count too: "*.tmp" covers "a.tmp/x" through its first element.
      for (std::string_view elem : splitAll(s, "/")) {
        if (GlobMatch(l, elem)) return true;
      }
      return false;
    }
    return base == l || containsElement(s, l) || s.starts_with(l + "/");
  }
  if (contains(l, "*")) return GlobMatch(l, s);
  return contains(s, l);
}

}  // namespace morvith::lint
