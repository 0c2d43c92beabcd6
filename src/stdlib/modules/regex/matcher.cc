#include "stdlib/modules/regex/matcher.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::regex {

namespace {

// Searches over at least this much text run parked, so that collections need not wait for them.
constexpr size_t kParkedText = 64 * 1024;

// The name after "$" (or after "${", which then needs its "}"): the longest run of letters,
// digits and underscores. Returns the name and the bytes taken after the "$", or nothing.
bool readName(std::string_view rest, std::string_view& name, size_t& taken) {
  bool brace = !rest.empty() && rest[0] == '{';
  size_t i = brace ? 1 : 0;
  size_t begin = i;
  while (i < rest.size()) {
    base::DecodedRune d = base::DecodeRune(rest.substr(i));
    if (!base::IsLetter(d.rune) && !base::IsDigit(d.rune) && d.rune != '_') break;
    i += static_cast<size_t>(d.size);
  }
  if (i == begin) return false;
  name = rest.substr(begin, i - begin);
  if (brace) {
    if (i >= rest.size() || rest[i] != '}') return false;
    ++i;
  }
  taken = i;
  return true;
}

// A group number: at most nine ASCII digits without a leading zero ("0" itself allowed).
int groupNumber(std::string_view name) {
  if (name.size() > 9 || (name.size() > 1 && name[0] == '0')) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Template::Template(std::string_view repl, const re2::RE2& re) {
  const int groups = re.NumberOfCapturingGroups();
  size_t literalStart = 0;
  size_t i = 0;
  // Literal runs point into repl; "$$" ends a run just after its first "$".
  while (i < repl.size()) {
    size_t dollar = repl.find('$', i);
    if (dollar == std::string_view::npos || dollar + 1 >= repl.size()) break;
    std::string_view rest = repl.substr(dollar + 1);
    if (rest[0] == '$') {
      pieces_.push_back(Piece{repl.substr(literalStart, dollar + 1 - literalStart), -1});
      literalStart = i = dollar + 2;
      continue;
    }
    std::string_view name;
    size_t taken;
    if (!readName(rest, name, taken)) {
      i = dollar + 1;  // a lone "$" stays in the literal run
      continue;
    }
    int g = groupNumber(name);
    if (g < 0) {
      const auto& named = re.NamedCapturingGroups();
      auto it = named.find(std::string(name));
      g = it == named.end() ? -1 : it->second;
    }
    if (g > groups) g = -1;
    pieces_.push_back(Piece{repl.substr(literalStart, dollar - literalStart), g});
    maxGroup_ = std::max(maxGroup_, g);
    literalStart = i = dollar + 1 + taken;
  }
  pieces_.push_back(Piece{repl.substr(literalStart), -1});
}

Matcher::Matcher(const re2::RE2& re, std::string_view text, bool insideCharacters)
    : re_(re),
      insideCharacters_(insideCharacters),
      groups_(re.NumberOfCapturingGroups()),
      given_(text),
      text_(text) {
  if (base::ValidString(text)) return;
  // The engine reads well-formed UTF-8 only: give it each ill-formed byte as U+FFFD and map
  // its offsets back.
  fixed_.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    base::DecodedRune d = base::DecodeRune(text.substr(i));
    if (d.rune == base::kRuneError && d.size == 1) {
      marks_.push_back(fixed_.size());
      base::AppendRune(fixed_, base::kRuneError);
    } else {
      fixed_.append(text.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  text_ = fixed_;
}

bool Matcher::find(size_t from, int slots) {
  thread_local std::vector<re2::StringPiece> found;
  // Where the match starts must be known to keep it off the inside of a character.
  const int wanted = insideCharacters_ ? std::max(slots, 1) : slots;
  re2::StringPiece text(text_.data(), text_.size());
  for (;;) {
    found.assign(static_cast<size_t>(wanted), re2::StringPiece());
    auto match = [&] {
      return re_.Match(text, from, text_.size(), re2::RE2::UNANCHORED, found.data(), wanted);
    };
    bool matched;
    if (text_.size() - std::min(from, text_.size()) >= kParkedText) {
      // A search over a long text touches no script value (the text's bytes stay put).
      value::ParkedScope parked;
      matched = match();
    } else {
      matched = match();
    }
    if (!matched) return false;
    if (!insideCharacters_) break;
    // The engine reads \B byte by byte: between two bytes of one character it holds too. A
    // match may only begin where a character does (the text is well-formed UTF-8 here), so
    // search on from the next character.
    size_t start = static_cast<size_t>(found[0].data() - text_.data());
    if (start >= text_.size() || (static_cast<unsigned char>(text_[start]) & 0xC0) != 0x80) break;
    from = start + 1;
    while (from < text_.size() && (static_cast<unsigned char>(text_[from]) & 0xC0) == 0x80) ++from;
  }
  spans_.assign(static_cast<size_t>(2 * std::max(slots, 1)), -1);
  for (int g = 0; g < slots; ++g) {
    const re2::StringPiece& s = found[static_cast<size_t>(g)];
    if (s.data() == nullptr) continue;
    spans_[2 * g] = s.data() - text_.data();
    spans_[2 * g + 1] = spans_[2 * g] + static_cast<int64_t>(s.size());
  }
  return true;
}

std::string_view Matcher::group(int g) const {
  int64_t s = start(g);
  if (s < 0) return {};
  return given_.substr(static_cast<size_t>(s), static_cast<size_t>(end(g) - s));
}

size_t Matcher::charWidth(size_t pos) const {
  if (pos >= text_.size()) return 1;
  auto b = static_cast<unsigned char>(text_[pos]);
  if (b < 0x80) return 1;
  return static_cast<size_t>(base::DecodeRune(text_.substr(pos)).size);
}

int64_t Matcher::toGiven(int64_t enginePos) const {
  if (enginePos < 0 || marks_.empty()) return enginePos;
  auto e = static_cast<size_t>(enginePos);
  // Each replacement before e stands for one byte instead of three.
  size_t k =
      static_cast<size_t>(std::lower_bound(marks_.begin(), marks_.end(), e) - marks_.begin());
  if (k > 0 && e < marks_[k - 1] + 3) {
    // Inside a replacement character: just past the byte it stands for.
    return static_cast<int64_t>(marks_[k - 1] - 2 * (k - 1) + 1);
  }
  return static_cast<int64_t>(e - 2 * k);
}

void Matcher::expand(const Template& t, std::string& out) const {
  for (const Template::Piece& p : t.pieces_) {
    out.append(p.literal);
    if (p.group >= 0) out.append(group(p.group));
  }
}

std::string Matcher::replaceAll(const Template& t) {
  std::string out;
  out.reserve(given_.size());
  const int slots = t.slotsNeeded();
  size_t searchPos = 0;
  size_t lastEnd = 0;  // engine offset
  while (searchPos <= text_.size()) {
    if (!find(searchPos, slots)) break;
    auto matchStart = static_cast<size_t>(spans_[0]);
    auto matchEnd = static_cast<size_t>(spans_[1]);
    int64_t givenLast = toGiven(static_cast<int64_t>(lastEnd));
    out.append(
        given_.substr(static_cast<size_t>(givenLast), static_cast<size_t>(start(0) - givenLast)));
    // No replacement for an empty match right after the previous one.
    if (matchEnd > lastEnd || matchStart == 0) expand(t, out);
    lastEnd = matchEnd;
    size_t width = charWidth(searchPos);
    if (searchPos >= text_.size()) width = 0;
    if (searchPos + width > matchEnd) {
      searchPos += width;
    } else if (searchPos + 1 > matchEnd) {
      ++searchPos;  // at the end of the text
    } else {
      searchPos = matchEnd;
    }
  }
  out.append(given_.substr(static_cast<size_t>(toGiven(static_cast<int64_t>(lastEnd)))));
  return out;
}

}  // namespace morvith::stdlib::modules::regex
