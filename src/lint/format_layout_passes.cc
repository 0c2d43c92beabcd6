// The formatter's layout passes: import runs and blocks, and the empty lines after imports,
// between functions, after the package line and after a function's closing brace.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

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

bool isLineComment(const SourceFile& s, size_t i) {
  return s.kind(i) == LineKind::kLineComment && !s.startsInComment(i);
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

PassResult fixImportSpacing(const SourceFile& s, const FormattingConfig& config) {
  const int64_t n = orDefault(config.ImportSpacingLines, 1);
  PassResult r;
  std::vector<ImportBlock> blocks = findImportBlocks(s);
  std::vector<std::string> lines = linesOf(s);
  // Each rebuild only touches the lines between its block and the next code line, so the blocks
  // can be measured on the input and rebuilt from the last to the first.
  std::vector<const ImportBlock*> adjust;
  for (const ImportBlock& block : blocks) {
    if (!needsSpacingAfterBlock(s, block)) continue;
    if (countEmptyLinesAfterBlock(s, block) == n) continue;
    adjust.push_back(&block);
  }
  for (auto it = adjust.rbegin(); it != adjust.rend(); ++it) {
    size_t end = (*it)->endLine;
    size_t k = end + 1;
    while (k < s.lineCount() && s.isComment(k)) ++k;
    size_t rest = k;
    while (rest < s.lineCount() && s.isBlank(rest)) ++rest;
    std::vector<std::string> rebuilt(lines.begin() + static_cast<ptrdiff_t>(end + 1),
                                     lines.begin() + static_cast<ptrdiff_t>(k));
    rebuilt.insert(rebuilt.end(), static_cast<size_t>(n), std::string());
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(end + 1),
                lines.begin() + static_cast<ptrdiff_t>(rest));
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(end + 1), rebuilt.begin(), rebuilt.end());
  }
  // Issues in input order; a block's line is where it stands once the earlier ones were rebuilt.
  int64_t shift = 0;
  for (const ImportBlock* block : adjust) {
    r.issues.push_back(
        PassIssue(IssueType::kWarning, static_cast<int64_t>(block->endLine) + 2 + shift, 1,
                  fmt::format("Adjusted import spacing to {} empty line(s)", n),
                  "import-spacing-auto-fix", "Import spacing automatically corrected"));
    size_t k = block->endLine + 1;
    while (k < s.lineCount() && s.isComment(k)) ++k;
    int64_t removed = 0;
    while (k < s.lineCount() && s.isBlank(k)) ++k, ++removed;
    shift += n - removed;
  }
  r.text = adjust.empty() ? s.content() : JoinLines(lines);
  return r;
}

PassResult fixFunctionSpacing(const SourceFile& s, const FormattingConfig& config) {
  if (s.lineCount() < 3) return {s.content(), {}};
  const int64_t n = orDefault(config.FunctionSpacingLines, 2);
  // Per line: 1 = only "}", 2 = holds "{" (3 = also a function header).
  std::vector<uint8_t> shape(s.lineCount(), 0);
  for (size_t i = 0; i < s.lineCount(); ++i) {
    if (s.kind(i) != LineKind::kCode) continue;
    std::string_view code = TrimCode(s.code(i));
    if (code == "}") {
      shape[i] = 1;
    } else if (code.find('{') != std::string_view::npos) {
      shape[i] = code.starts_with("function ") ? 3 : 2;
    }
  }
  // Scanning up from a "}" line, a "}" line adds one and a "{" line ends the scan when the
  // count is 1 and it is a function header, else takes one away: the brace closes a function
  // when some function header above stands at a running sum one below the brace's own.
  // Computed in one pass with the running sum of +1 per "}" line and -1 per "{" line.
  std::vector<bool> closesFunction(s.lineCount(), false);
  {
    std::unordered_set<int64_t> headerSums;
    int64_t sum = 0;
    for (size_t i = 0; i < s.lineCount(); ++i) {
      if (shape[i] == 1) ++sum;
      if (shape[i] >= 2) --sum;
      if (shape[i] == 1 && headerSums.count(sum - 1) > 0) closesFunction[i] = true;
      if (shape[i] == 3) headerSums.insert(sum);
    }
  }
  PassResult r;
  std::vector<std::string> out;
  out.reserve(s.lineCount());
  size_t i = 0;
  while (i < s.lineCount()) {
    out.emplace_back(s.line(i));
    if (!closesFunction[i]) {
      ++i;
      continue;
    }
    size_t next = i + 1;
    while (next < s.lineCount() && (s.isBlank(next) || isLineComment(s, next))) ++next;
    if (next >= s.lineCount() || !isFunctionLine(s, next)) {
      ++i;
      continue;
    }
    int64_t found = 0;
    for (size_t k = i + 1; k < next; ++k) {
      if (s.isBlank(k)) {
        ++found;
      } else {
        out.emplace_back(s.line(k));
      }
    }
    out.insert(out.end(), static_cast<size_t>(n), std::string());
    if (found != n) {
      r.issues.push_back(PassIssue(
          IssueType::kInfo, static_cast<int64_t>(next) + 1, 1,
          fmt::format("Fixed function spacing: changed from {} to {} blank lines", found, n),
          "function-spacing-auto-fix", "Function spacing automatically corrected"));
    }
    i = next;
  }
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
  // Every function end is set in one run, so a second run finds nothing left to do.
  while (i < s.lineCount()) {
    std::string_view line = s.line(i);
    if (s.code(i).find('}') == std::string_view::npos || !isFunctionClosingBrace(s, i) ||
        !hasContentAfterBrace(s, i) || countEmptyLinesAfterBrace(s, i) == n) {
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
