/*
 * Finds the structure that layout work needs from the line kinds and code views of a SourceFile:
 * import blocks, function headers, closing braces and the blank lines after them. Header tests go
 * through CodeLineStartsWith; findImportBlocks builds on them, and the block helpers take its
 * result together with the same source. findFunctionGaps joins the header test with brace
 * matching. Line indexes count from 0, and no state is kept between calls.
 */
#include "lint/line_structure.h"

#include <algorithm>

#include "base/unicode.h"

namespace morvith::lint {

namespace {

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

bool CodeLineStartsWith(const SourceFile& s, size_t i, std::string_view prefix) {
  if (s.kind(i) != LineKind::kCode || s.endsInLiteral(i)) return false;
  std::string_view code = s.code(i);
  // Most lines are told apart by their first code byte, without trimming the whole line.
  size_t first = code.find_first_not_of(std::string_view(" \t\x02", 3));
  // Rejects early only on an ASCII byte that is not white space. A line break character or a byte
  // of a multi-byte character may still be something to trim, so those lines take the full test
  // below.
  if (first != std::string_view::npos && !prefix.empty() && code[first] != prefix[0] &&
      static_cast<unsigned char>(code[first]) < 0x80 &&
      std::string_view("\n\v\f\r").find(code[first]) == std::string_view::npos) {
    return false;
  }
  return TrimCode(code).starts_with(prefix);
}

// The blank in the prefix makes the word end there, so "importer" is not taken for an import.
bool isImportLine(const SourceFile& s, size_t i) { return CodeLineStartsWith(s, i, "import "); }

bool isFunctionLine(const SourceFile& s, size_t i) { return CodeLineStartsWith(s, i, "function "); }

bool isPackageLine(const SourceFile& s, size_t i) { return CodeLineStartsWith(s, i, "package "); }

// Covers from up to but not including to, cut at the end of the file; an empty range gives true.
bool isEmptyOrComment(const SourceFile& s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.lineCount(); ++i) {
    if (!s.isBlank(i) && !s.isComment(i)) return false;
  }
  return true;
}

ImportStatement parseImportStatement(const SourceFile& s, size_t i) {
  ImportStatement st;
  st.line = i;
  st.fullLine = std::string(s.line(i));
  // The statement without a trailing comment.
  std::string text = StripComments(s.line(i), s.code(i));
  // The min keeps substr from throwing when the text is shorter than the keyword.
  std::string_view rest = base::TrimSpace(std::string_view(text).substr(
      std::min<size_t>(text.size(), std::string_view("import ").size())));
  size_t as = rest.find(" as ");
  if (as == std::string_view::npos) {
    st.importPath = std::string(trimQuotes(rest));
    return st;
  }
  // A second " as " leaves the path and alias empty, though line and fullLine stay set. With one,
  // "x as y" gives path "x" and alias "y".
  if (rest.find(" as ", as + 4) != std::string_view::npos) return st;
  st.importPath = std::string(trimQuotes(base::TrimSpace(rest.substr(0, as))));
  st.alias = std::string(base::TrimSpace(rest.substr(as + 4)));
  return st;
}

// Groups imports into blocks that only a line of other code ends; blank and comment lines may lie
// between two imports. endLine stays at the last import, so comments below it are not part of the
// block.
std::vector<ImportBlock> findImportBlocks(const SourceFile& s) {
  std::vector<ImportBlock> blocks;
  bool open = false;
  ImportBlock current;
  for (size_t i = 0; i < s.lineCount(); ++i) {
    if (isImportLine(s, i)) {
      ImportStatement st = parseImportStatement(s, i);
      if (open && (i == current.endLine + 1 || isEmptyOrComment(s, current.endLine + 1, i))) {
        current.imports.push_back(std::move(st));
        current.endLine = i;
      } else {
        if (open) blocks.push_back(std::move(current));
        current = ImportBlock{i, i, {}};
        current.imports.push_back(std::move(st));
        open = true;
      }
    } else if (open && !s.isBlank(i) && !s.isComment(i)) {
      blocks.push_back(std::move(current));
      current = ImportBlock{};
      open = false;
    }
  }
  // A block still open at the end of the file has met no code line to close it, so it is stored
  // here.
  if (open) blocks.push_back(std::move(current));
  return blocks;
}

bool isBlockUnsorted(const ImportBlock& block) {
  if (block.imports.size() < 2) return false;
  for (size_t k = 0; k + 1 < block.imports.size(); ++k) {
    // Compares bytes, so upper-case ASCII letters sort before lower-case ones. Equal paths count
    // as sorted.
    if (block.imports[k].importPath > block.imports[k + 1].importPath) return true;
  }
  return false;
}

bool needsSpacingAfterBlock(const SourceFile& s, const ImportBlock& block) {
  for (size_t i = block.endLine + 1; i < s.lineCount(); ++i) {
    if (!s.isBlank(i) && !s.isComment(i)) return true;
  }
  return false;
}

int64_t countEmptyLinesAfterBlock(const SourceFile& s, const ImportBlock& block) {
  int64_t count = 0;
  for (size_t i = block.endLine + 1; i < s.lineCount(); ++i) {
    // Comment lines are passed over without ending the count: blank, comment, blank gives 2.
    if (s.isComment(i)) continue;
    if (!s.isBlank(i)) break;
    ++count;
  }
  return count;
}

// Walks back from line i for the '{' that pairs with its last '}', with counter holding the
// closing braces not yet paired. For "function f() {", "if x {", "}", "}" it goes 1, 2, then back
// to 1 at the "if", and the next '{' is the match. That brace must stand on the function line
// itself.
bool isFunctionClosingBrace(const SourceFile& s, size_t i) {
  int64_t counter = 0;
  for (size_t n = i + 1; n-- > 0;) {
    std::string_view code = s.code(n);
    counter += std::count(code.begin(), code.end(), '}');
    for (char c : code) {
      if (c != '{') continue;
      if (counter == 1) return isFunctionLine(s, n);
      --counter;
    }
  }
  return false;
}

std::string_view codeAfterLastBrace(const SourceFile& s, size_t i) {
  std::string_view code = s.code(i);
  size_t at = code.rfind('}');
  // An empty result also means that there is no brace at all, which is why findFunctionGaps looks
  // for one first.
  if (at == std::string_view::npos) return {};
  return TrimCode(code.substr(at + 1));
}

bool hasContentAfterBrace(const SourceFile& s, size_t i) {
  if (!codeAfterLastBrace(s, i).empty()) return true;
  for (size_t n = i + 1; n < s.lineCount(); ++n) {
    if (!s.isBlank(n) && !s.isComment(n)) return true;
  }
  return false;
}

// Code after the brace on its own line gives 0, whatever follows below.
int64_t countEmptyLinesAfterBrace(const SourceFile& s, size_t i) {
  if (!codeAfterLastBrace(s, i).empty()) return 0;
  int64_t count = 0;
  for (size_t n = i + 1; n < s.lineCount(); ++n) {
    if (s.isComment(n)) continue;
    if (!s.isBlank(n)) break;
    ++count;
  }
  return count;
}

bool isLineCommentLine(const SourceFile& s, size_t i) {
  return s.kind(i) == LineKind::kLineComment && !s.startsInComment(i);
}

std::vector<FunctionGap> findFunctionGaps(const SourceFile& s) {
  std::vector<FunctionGap> gaps;
  for (size_t next = 1; next < s.lineCount(); ++next) {
    if (!isFunctionLine(s, next)) continue;
    size_t end = next;
    while (end > 0 && (s.isBlank(end - 1) || s.isComment(end - 1))) --end;
    if (end == 0) continue;  // nothing above but blank and comment lines
    --end;
    // The last code line above must end in a '}' that closes a function. The walk back through the
    // file comes last, after the cheaper tests on the one line.
    if (s.code(end).find('}') == std::string_view::npos || !codeAfterLastBrace(s, end).empty() ||
        !isFunctionClosingBrace(s, end)) {
      continue;
    }
    // A function closed at index 2 and a header at index 4, with a blank line between, give the
    // pair 2 and 4.
    gaps.push_back({end, next});
  }
  return gaps;
}

std::vector<bool> functionGapEnds(const SourceFile& s) {
  std::vector<bool> ends(s.lineCount(), false);
  for (const FunctionGap& gap : findFunctionGaps(s)) ends[gap.end] = true;
  return ends;
}

}  // namespace morvith::lint
