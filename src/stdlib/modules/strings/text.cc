/*
 * Counts, replaces, splits, trims and indexes text held in string views, keeping no state between
 * calls. Literal separators are matched by bytes, while empty ones and cutsets go through the base
 * rune decoder. ReplaceText relies on CountOf making the same left-to-right scan as its own loop.
 * SplitText and TrimText return views into their input, so the caller must keep that text alive.
 */
#include "stdlib/modules/strings/text.h"

#include "base/utf8.h"

namespace morvith::stdlib::modules::strings {

size_t CountOf(std::string_view s, std::string_view sub) {
  if (sub.empty()) return base::RuneCount(s) + 1;
  size_t n = 0;
  // Resuming past the whole match keeps instances apart: "aa" in "aaaa" is found at 0 and 2,
  // giving 2.
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size()))
    ++n;
  return n;
}

std::optional<std::string> ReplaceText(std::string_view s, std::string_view old,
                                       std::string_view replacement, int64_t n, size_t maxBytes) {
  size_t instances = n == 0 ? 0 : CountOf(s, old);
  if (n > 0 && static_cast<uint64_t>(n) < instances) instances = static_cast<size_t>(n);
  if (instances == 0) return std::string(s);
  // The result's size, computed without overflow before anything is built.
  size_t kept = s.size() - instances * old.size();
  if (kept > maxBytes) return std::nullopt;
  // Dividing avoids overflow in the product. For "a,b,c" with "," replaced by "--", kept is 3; a
  // limit of 6 gives (6 - 3) / 2 = 1, below 2 instances, so nullopt.
  if (!replacement.empty() && instances > (maxBytes - kept) / replacement.size())
    return std::nullopt;
  std::string out;
  out.reserve(kept + instances * replacement.size());
  size_t start = 0;
  for (size_t i = 0; i < instances; ++i) {
    size_t j = start;
    if (old.empty()) {
      // The first insertion precedes any text and later ones step over one code point: "ab" with
      // "-" becomes "-a-b-".
      if (i > 0) j += static_cast<size_t>(base::DecodeRune(s.substr(start)).size);
    } else {
      // Cannot miss, because instances never exceeds what CountOf found.
      j = s.find(old, start);
    }
    out.append(s.substr(start, j - start));
    out.append(replacement);
    start = j + old.size();
  }
  out.append(s.substr(start));
  return out;
}

std::vector<std::string_view> SplitText(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  if (sep.empty()) {
    while (!s.empty()) {
      size_t size = static_cast<size_t>(base::DecodeRune(s).size);
      pieces.push_back(s.substr(0, size));
      s.remove_prefix(size);
    }
    return pieces;
  }
  // Room for a record's fields at once (a line cut at its commas): one block instead of three.
  pieces.reserve(8);
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    pieces.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // The tail is kept even when empty: "a," gives "a" and "", and an empty s gives one empty piece.
  pieces.push_back(s.substr(start));
  return pieces;
}

namespace {

bool inCutset(std::u32string_view cutset, char32_t r) {
  return cutset.find(r) != std::u32string_view::npos;
}

}  // namespace

std::string_view TrimText(std::string_view s, std::string_view cutset) {
  if (s.empty() || cutset.empty()) return s;
  // Invalid bytes on either side compare as U+FFFD.
  std::u32string runes;
  for (std::string_view c = cutset; !c.empty();) {
    base::DecodedRune d = base::DecodeRune(c);
    runes.push_back(d.rune);
    c.remove_prefix(static_cast<size_t>(d.size));
  }
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (!inCutset(runes, d.rune)) break;
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeLastRune(s);
    if (!inCutset(runes, d.rune)) break;
    s.remove_suffix(static_cast<size_t>(d.size));
  }
  return s;
}

std::optional<int64_t> RuneIndexOfByte(std::string_view s, int64_t pos) {
  // The end is answered here because the loop stops before it. In "aéb" (4 bytes), position 4
  // gives 3, 3 gives 2, and 2, inside é, gives nullopt.
  if (pos == static_cast<int64_t>(s.size())) return static_cast<int64_t>(base::RuneCount(s));
  int64_t count = 0;
  for (size_t offset = 0; offset < s.size();) {
    if (static_cast<int64_t>(offset) == pos) return count;
    offset += static_cast<size_t>(base::DecodeRune(s.substr(offset)).size);
    ++count;
  }
  return std::nullopt;
}

}  // namespace morvith::stdlib::modules::strings
