// Matching one compiled pattern against one text: the leftmost-first match from a position,
// the successive-match walk, replacement with a template, and splitting. Positions handed out
// are byte offsets into the text as given, always at the start of a character; an ill-formed
// UTF-8 byte reads as U+FFFD and takes one byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace morvith::stdlib::modules::regex {

// A replacement template read once: literal runs and group references ($1, ${name}, $$ ...).
class Template {
 public:
  Template(std::string_view repl, const re2::RE2& re);
  // Group slots (the whole match included) a match must report for the expansion.
  int slotsNeeded() const { return maxGroup_ + 1; }

 private:
  friend class Matcher;
  struct Piece {
    std::string_view literal;  // copied as it is, before the group
    int group;                 // -1: none (absent, or a name no group has)
  };
  std::vector<Piece> pieces_;
  int maxGroup_ = 0;
};

class Matcher {
 public:
  // insideCharacters: the pattern can match at an offset inside a character (CompiledPattern).
  Matcher(const re2::RE2& re, std::string_view text, bool insideCharacters = false);

  // Capture groups of the pattern, the whole match not counted.
  int groupCount() const { return groups_; }

  // Finds the leftmost-first match that starts at or after the position `from` (in the text
  // the engine reads); `slots` groups are reported, the whole match first. False when none.
  bool find(size_t from, int slots);
  // Start and end of group g of the last match as offsets into the given text, -1 when the
  // group took no part.
  int64_t start(int g) const { return toGiven(spans_[2 * g]); }
  int64_t end(int g) const { return toGiven(spans_[2 * g + 1]); }
  // The text of group g of the last match ("" when it took no part).
  std::string_view group(int g) const;

  // Walks the successive matches: at most `limit` of them (all when negative), calling
  // `found()` after each with its groups in place. An empty match right where the previous
  // match ended is skipped.
  template <class F>
  void each(int64_t limit, int slots, F&& found) {
    int64_t count = 0;
    size_t pos = 0;
    int64_t previousEnd = -1;
    while ((limit < 0 || count < limit) && pos <= text_.size()) {
      if (!find(pos, slots)) break;
      bool accept = true;
      size_t matchEnd = static_cast<size_t>(spans_[1]);
      if (matchEnd == pos) {
        // An empty match: step over one character.
        if (spans_[0] == previousEnd) accept = false;
        pos += charWidth(pos);
      } else {
        pos = matchEnd;
      }
      previousEnd = static_cast<int64_t>(matchEnd);
      if (accept) {
        found();
        ++count;
      }
    }
  }

  // The text with every match of the replacement scan replaced by the template's expansion.
  std::string replaceAll(const Template& t);

 private:
  // Bytes of the character at engine position pos; 1 at the end of the text.
  size_t charWidth(size_t pos) const;
  int64_t toGiven(int64_t enginePos) const;
  void expand(const Template& t, std::string& out) const;

  const re2::RE2& re_;
  bool insideCharacters_;
  int groups_;
  std::string_view given_;
  std::string_view text_;       // what the engine reads: given_, or fixed_
  std::string fixed_;           // given_ with each ill-formed byte as U+FFFD, when it has any
  std::vector<size_t> marks_;   // engine offsets where such a replacement starts, ascending
  std::vector<int64_t> spans_;  // engine offsets of the last match's groups, -1 for none
};

}  // namespace morvith::stdlib::modules::regex
