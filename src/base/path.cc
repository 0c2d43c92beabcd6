// Path cleaning is one left-to-right pass that writes the result as it goes; ".." backs the
// write position up over the previous element unless it would climb past a leading "..".
#include "base/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/os_error.h"
#include "base/utf8.h"

namespace morvith::base {

// Traced on "a/b/../../../c": out grows to "a/b", two ".." shrink it to "a" and then to nothing,
// the third finds nothing to remove and is written, and the result is "../c".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const size_t n = p.size();
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[0, dotdot) cannot be backed over
  if (rooted) {
    out.push_back('/');
    r = 1;
    // Guards the root slash, so "/.." finds nothing to back over and stays "/".
    dotdot = 1;
  }
  while (r < n) {
    // Slashes are not copied here; the next element writes its own separator, which is how
    // repeated and trailing ones vanish.
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        // The written ".." joins the protected prefix, so a later ".." is added beside it instead
        // of cancelling it: "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

template <typename Range>
std::string joinElements(const Range& elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

}  // namespace

std::string JoinPath(std::span<const std::string_view> elems) { return joinElements(elems); }

std::string JoinPath(std::span<const std::string> elems) { return joinElements(elems); }

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  return JoinPath(std::span<const std::string_view>(elems.begin(), elems.size()));
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

// Scans back from the end and stops at a slash, so "a.b/c" has no extension, while "x.tar.gz"
// gives ".gz" and ".rc" gives all of itself. The view points into the argument's storage.
std::string_view ExtPath(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

// Nothing is cleaned, so dir followed by file is the input again: "a/b.c" gives "a/" and "b.c".
// Both views share the caller's storage.
SplitPathResult SplitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::expected<std::string, std::string> RelPath(std::string_view basePath,
                                                std::string_view targetPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targetPath);
  if (base == targ) return std::string(".");
  // As an empty string, base has no elements to climb out of, so target "a/b" comes back whole.
  if (base == ".") base.clear();
  auto cannot = [&] {
    std::string msg = "Rel: can't make ";
    msg.append(targetPath).append(" relative to ").append(basePath);
    return std::unexpected(std::move(msg));
  };
  bool baseRooted = !base.empty() && base[0] == '/';
  bool targRooted = !targ.empty() && targ[0] == '/';
  if (baseRooted != targRooted) return cannot();
  // Advance over the common leading elements.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // b0 and t0 mark the start of the first elements not yet matched, bi and ti their ends. The loop
  // must end at a difference, because equal paths returned above. With base "a/b" and target
  // "a/c/d" it stops at b0 = t0 = 2, giving "../c/d".
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The names that a remaining ".." climbed out of are unknown, so no path back down can be
  // written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Climb out of the rest of base, then descend into the rest of target.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out.append("/..");
    }
    if (t0 != tl) out.append("/").append(std::string_view(targ).substr(t0));
    return out;
  }
  return targ.substr(t0);
}

std::expected<std::string, std::string> WorkingDirectory() {
  const char* pwd = std::getenv("PWD");
  // $PWD is only a claim by the environment; comparing device and inode with "." shows whether it
  // still holds.
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat a, b;
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the buffer was too small; doubling stops once it has passed 1 MiB, and other
    // errors end the loop at once.
    if (errno != ERANGE || buf.size() > (1u << 20))
      return std::unexpected(SyscallError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
}

std::expected<std::string, std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  auto wd = WorkingDirectory();
  if (!wd) return std::unexpected(wd.error());
  return JoinPath({*wd, path});
}

namespace {

constexpr const char* kBadPattern = "syntax error in pattern";

struct Chunk {
  bool star;              // preceded by one or more '*'
  std::string_view text;  // up to the next '*' outside a class
};

// Splits off the leading stars and the text up to the next star outside brackets.
Chunk scanChunk(std::string_view& pattern) {
  // For "*[*]b*c" the result is star set with text "[*]b", and pattern is left at "*c".
  Chunk c{false, {}};
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool inClass = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\') {
      // Steps over the escaped character so that "\*" or "\]" is not taken as special; a lone
      // final backslash stays in the text for matchChunk to reject.
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      inClass = true;
    } else if (ch == ']') {
      inClass = false;
    } else if (ch == '*' && !inClass) {
      break;
    }
  }
  c.text = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return c;
}

// One class member character, with its escape; a class must continue after it.
bool classChar(std::string_view& chunk, char32_t& r) {
  // A bare '-' or ']' cannot be a member, so "[-a]", "[a-]" and "[]" are malformed unless escaped.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  DecodedRune d = DecodeRune(chunk);
  if (d.rune == kRuneError && d.size == 1) return false;
  chunk.remove_prefix(static_cast<size_t>(d.size));
  r = d.rune;
  // The caller reads chunk[0] right after success, which this result makes valid.
  return !chunk.empty();
}

enum class ChunkResult { kMatch, kNoMatch, kBadPattern };

// Matches chunk at the start of s; on a match s is left at the rest. The whole chunk is parsed
// even after a mismatch so that malformed patterns are always reported.
ChunkResult matchChunk(std::string_view chunk, std::string_view& s) {
  bool failed = false;
  std::string_view rest = s;
  while (!chunk.empty()) {
    // Once failed is set, later steps do not read rest, so an exhausted name is never indexed
    // while the chunk is parsed to its end.
    if (!failed && rest.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          DecodedRune d = DecodeRune(rest);
          r = d.rune;
          rest.remove_prefix(static_cast<size_t>(d.size));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int ranges = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo, hi;
          if (!classChar(chunk, lo)) return ChunkResult::kBadPattern;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!classChar(chunk, hi)) return ChunkResult::kBadPattern;
          }
          if (lo <= r && r <= hi) match = true;
          ++ranges;
        }
        // True when a plain class missed or a negated one hit.
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (rest[0] == '/') failed = true;
          rest.remove_prefix(static_cast<size_t>(DecodeRune(rest).size));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkResult::kBadPattern;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != rest[0]) failed = true;
          rest.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkResult::kNoMatch;
  s = rest;
  return ChunkResult::kMatch;
}

}  // namespace

// Pattern "a*.go" on "a.b.go": "a" leaves ".b.go"; the starred chunk ".go" fails there and at
// "b.go", then matches at the end.
std::expected<bool, std::string> MatchPath(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    // Empty text here means the pattern has ended, since scanChunk has removed the stars that
    // could have cut it short.
    if (c.star && c.text.empty()) {
      // A trailing star takes the rest of the name unless it crosses a slash.
      return name.find('/') == std::string_view::npos;
    }
    // Each chunk takes its leftmost match; the last one must also reach the end of the name.
    std::string_view t = name;
    ChunkResult res = matchChunk(c.text, t);
    if (res == ChunkResult::kMatch && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    if (res == ChunkResult::kBadPattern) return std::unexpected(kBadPattern);
    bool advanced = false;
    if (c.star) {
      // The star taking nothing was tried above, so starts begin one byte in; a slash ends the
      // search because a star cannot take it.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        std::string_view u = name.substr(i + 1);
        ChunkResult r = matchChunk(c.text, u);
        if (r == ChunkResult::kMatch) {
          // A match that leaves some of the name over is no use to the last chunk: "*a" on "baba"
          // skips the first "a" and takes the last.
          if (pattern.empty() && !u.empty()) continue;
          name = u;
          advanced = true;
          break;
        }
        if (r == ChunkResult::kBadPattern) return std::unexpected(kBadPattern);
      }
    }
    if (advanced) continue;
    return false;
  }
  return name.empty();
}

}  // namespace morvith::base
