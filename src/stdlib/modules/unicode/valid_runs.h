// Splitting text into its well-formed UTF-8 runs, for operations that must leave stray bytes
// alone.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace morvith::stdlib::modules::unicode {

// `map(run)` for each maximal well-formed run of `s`, joined with the bytes between the runs
// copied unchanged (or each replaced by U+FFFD when `replaceInvalid`).
template <class Map>
std::string MapValidRuns(std::string_view s, Map&& map, bool replaceInvalid = false) {
  std::string out;
  out.reserve(s.size());
  size_t runStart = 0;
  size_t i = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += map(s.substr(runStart, end - runStart));
  };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    base::DecodedRune d = base::DecodeRune(s.substr(i));
    if (d.rune == base::kRuneError && d.size == 1) {
      flush(i);
      if (replaceInvalid) {
        base::AppendRune(out, base::kRuneError);
      } else {
        out += s[i];
      }
      runStart = ++i;
      continue;
    }
    i += static_cast<size_t>(d.size);
  }
  flush(i);
  return out;
}

}  // namespace morvith::stdlib::modules::unicode
