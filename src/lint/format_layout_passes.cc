// The formatter's layout passes: import runs and blocks, and the empty lines after imports,
// between functions, after the package line and after a function's closing brace.
#include <fmt/core.h>

#include <algorithm>

#include "base/unicode.h"
#include "lint/format_passes.h"
#include "lint/line_structure.h"
#include "lint/source.h"

namespace morvith::lint {

namespace {

int64_t orDefault(int64_t value, int64_t fallback) { return value < 0 ? fallback : value; }

std::vector<std::string> linesOf(const SourceFile& s) {
  std::vector<std::string> lines;
  lines.reserve(s.lineCount());
  for (size_t i = 0; i < s.lineCount(); ++i) lines.emplace_back(s.line(i));
  return lines;
}

}  // namespace

PassResult fixImportFormatting(const SourceFile& s) {
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  size_t i = 0;
  while (i < s.lineCount()) {
    if (!isImportLine(s, i)) {
      out.emplace_back(s.line(i));
      ++i;
      continue;
    }
    const size_t start = i;
    std::vector<std::string> run;
    while (i < s.lineCount() && isImportLine(s, i)) run.emplace_back(base::TrimSpace(s.line(i++)));
    std::vector<std::string> sorted = run;
    std::stable_sort(sorted.begin(), sorted.end());
    const bool atEnd = i >= s.lineCount();
    for (size_t k = 0; k < sorted.size(); ++k) {
      if (sorted.size() > 1 && !atEnd && sorted[k] != run[k]) {
        r.issues.push_back(PassIssue(IssueType::kInfo, static_cast<int64_t>(start + k) + 1, 1,
                                     "Sorted import statements", "import-order",
                                     "Keep imports sorted alphabetically"));
      }
      out.push_back(std::move(sorted[k]));
    }
  }
  r.text = JoinLines(out);
  return r;
}

PassResult fixImportSorting(const SourceFile& s) {
  PassResult r;
  std::vector<std::string> lines = linesOf(s);
  bool any = false;
  for (const ImportBlock& block : findImportBlocks(s)) {
    if (!isBlockUnsorted(block)) continue;
    std::vector<ImportStatement> sorted = block.imports;
    for (size_t k = 0; k + 1 < sorted.size(); ++k) {
      for (size_t l = k + 1; l < sorted.size(); ++l) {
        if (sorted[k].importPath > sorted[l].importPath) std::swap(sorted[k], sorted[l]);
      }
    }
    for (size_t k = 0; k < sorted.size(); ++k) lines[block.imports[k].line] = sorted[k].fullLine;
    r.issues.push_back(PassIssue(IssueType::kWarning, static_cast<int64_t>(block.startLine) + 1, 1,
                                 "Sorted import statements alphabetically",
                                 "import-sorting-auto-fix",
                                 "Import statements automatically sorted"));
    any = true;
  }
  r.text = any ? JoinLines(lines) : s.content();
  return r;
}

// The empty lines after an import block that code follows: the comment lines directly after the
// block stay there, then come the empty lines, then the other comment lines up to the code
// without the blank lines among them, so that the block's count (blank lines up to the code,
// comment lines passed over) is what the setting says and a second run finds nothing to do.
PassResult fixImportSpacing(const SourceFile& s, const FormattingConfig& config) {
  const int64_t n = orDefault(config.ImportSpacingLines, 1);
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount() + static_cast<size_t>(n));
  bool any = false;
  size_t i = 0;
  for (const ImportBlock& block : findImportBlocks(s)) {
    if (!needsSpacingAfterBlock(s, block) || countEmptyLinesAfterBlock(s, block) == n) continue;
    any = true;
    for (; i <= block.endLine; ++i) out.emplace_back(s.line(i));
    // The line after the block's last import line, where it stands once the earlier blocks
    // were rebuilt.
    r.issues.push_back(PassIssue(IssueType::kWarning, static_cast<int64_t>(out.size()) + 1, 1,
                                 fmt::format("Adjusted import spacing to {} empty line(s)", n),
                                 "import-spacing-auto-fix",
                                 "Import spacing automatically corrected"));
    for (; i < s.lineCount() && s.isComment(i); ++i) out.emplace_back(s.line(i));
    out.insert(out.end(), static_cast<size_t>(n), std::string());
    for (; i < s.lineCount() && (s.isBlank(i) || s.isComment(i)); ++i) {
      if (s.isComment(i)) out.emplace_back(s.line(i));
    }
  }
  if (!any) return {s.content(), {}};
  for (; i < s.lineCount(); ++i) out.emplace_back(s.line(i));
  r.text = JoinLines(out);
  return r;
}

// The pairs of functions in a row are function-spacing's (see FunctionGap), so this pass and
// the rule judge the same places. The comment lines between the two functions go directly under
// the closing brace, then the empty lines; where a block comment stands among them, the empty
// lines come first, since the rule's count ends at a block comment.
PassResult fixFunctionSpacing(const SourceFile& s, const FormattingConfig& config) {
  const int64_t n = orDefault(config.FunctionSpacingLines, 2);
  const std::vector<FunctionGap> gaps = findFunctionGaps(s);
  if (gaps.empty()) return {s.content(), {}};
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount() + gaps.size() * static_cast<size_t>(n));
  size_t i = 0;
  for (const FunctionGap& gap : gaps) {
    for (; i <= gap.end; ++i) out.emplace_back(s.line(i));
    int64_t found = 0;
    bool blockComment = false;
    std::vector<std::string_view> comments;
    for (size_t k = gap.end + 1; k < gap.next; ++k) {
      if (s.isBlank(k)) {
        ++found;
      } else {
        comments.push_back(s.line(k));
        blockComment = blockComment || !isLineCommentLine(s, k);
      }
    }
    if (blockComment) out.insert(out.end(), static_cast<size_t>(n), std::string());
    out.insert(out.end(), comments.begin(), comments.end());
    if (!blockComment) out.insert(out.end(), static_cast<size_t>(n), std::string());
    if (found != n) {
      r.issues.push_back(PassIssue(
          IssueType::kInfo, static_cast<int64_t>(gap.next) + 1, 1,
          fmt::format("Fixed function spacing: changed from {} to {} blank lines", found, n),
          "function-spacing-auto-fix", "Function spacing automatically corrected"));
    }
    i = gap.next;
  }
  for (; i < s.lineCount(); ++i) out.emplace_back(s.line(i));
  r.text = JoinLines(out);
  return r;
}

PassResult fixPackageSpacing(const SourceFile& s, const FormattingConfig& config) {
  PassResult r{s.content(), {}};
  size_t pkg = 0;
  while (pkg < s.lineCount() && !isPackageLine(s, pkg)) ++pkg;
  if (pkg >= s.lineCount()) return r;
  size_t code = pkg + 1;
  int64_t found = 0;
  while (code < s.lineCount() && (s.isBlank(code) || s.isComment(code))) {
    found += s.isBlank(code);
    ++code;
  }
  const int64_t n = orDefault(config.PackageSpacingLines, 1);
  if (code >= s.lineCount() || found == n) return r;
  std::vector<std::string> out;
  out.reserve(s.lineCount() + static_cast<size_t>(n));
  for (size_t i = 0; i <= pkg; ++i) out.emplace_back(s.line(i));
  for (size_t i = pkg + 1; i < code; ++i) {
    if (s.isComment(i)) out.emplace_back(s.line(i));
  }
  out.insert(out.end(), static_cast<size_t>(n), std::string());
  for (size_t i = code; i < s.lineCount(); ++i) out.emplace_back(s.line(i));
  r.issues.push_back(PassIssue(IssueType::kWarning, static_cast<int64_t>(code) + 1, 1,
                               fmt::format("Adjusted package spacing to {} empty line(s)", n),
                               "package-spacing-auto-fix",
                               "Package spacing automatically corrected"));
  r.text = JoinLines(out);
  return r;
}

PassResult fixFunctionEndSpacing(const SourceFile& s, const FormattingConfig& config) {
  const int64_t n = orDefault(config.FunctionEndSpacingLines, 1);
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  bool any = false;
  size_t i = 0;
  // A function end that another function follows is the function spacing pass's.
  const std::vector<bool> gapEnds = functionGapEnds(s);
  // Every function end is set in one run, so a second run finds nothing left to do.
  while (i < s.lineCount()) {
    std::string_view line = s.line(i);
    if (gapEnds[i] || s.code(i).find('}') == std::string_view::npos ||
        !isFunctionClosingBrace(s, i) || !hasContentAfterBrace(s, i) ||
        countEmptyLinesAfterBrace(s, i) == n) {
      out.emplace_back(line);
      ++i;
      continue;
    }
    any = true;
    r.issues.push_back(
        PassIssue(IssueType::kWarning, static_cast<int64_t>(i) + 2, 1,
                  fmt::format("Adjusted function end spacing to {} empty line(s)", n),
                  "function-end-spacing-auto-fix", "Function end spacing automatically corrected"));
    std::string tail;
    if (!codeAfterLastBrace(s, i).empty()) {
      size_t cut = s.code(i).rfind('}') + 1;
      tail = std::string(base::TrimSpace(line.substr(cut)));
      out.emplace_back(line.substr(0, cut));
    } else {
      out.emplace_back(line);
    }
    out.insert(out.end(), static_cast<size_t>(n), std::string());
    if (!tail.empty()) out.push_back(std::move(tail));
    size_t k = i + 1;
    while (k < s.lineCount() && s.isComment(k)) out.emplace_back(s.line(k++));
    while (k < s.lineCount() && s.isBlank(k)) ++k;
    i = k;
  }
  r.text = any ? JoinLines(out) : s.content();
  return r;
}

}  // namespace morvith::lint
