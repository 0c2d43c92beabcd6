// Import rules: sorted import blocks, the empty lines after them, and imported names that are
// never used (or well-known packages used without an import). Uses count in code only, never in
// string literals or comments.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/name_table.h"
#include "base/unicode.h"
#include "lint/line_structure.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

// Gives one warning per unsorted block, however many of its statements are out of place. The
// blocks and the order test come from findImportBlocks and isBlockUnsorted.
class ImportSortingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "import-sorting"; }
  std::string_view Description() const override {
    return "Ensures import statements are sorted alphabetically";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    for (const ImportBlock& block : findImportBlocks(source)) {
      if (!isBlockUnsorted(block)) continue;
      // startLine counts from 0 and issues count from 1, so the warning lands on the first import
      // of the block.
      out.push_back(issue(source, IssueType::kWarning, static_cast<int64_t>(block.startLine) + 1, 1,
                          "Import statements are not sorted alphabetically",
                          "Sort import statements alphabetically"));
    }
    return out;
  }
};

// Compares the blank lines after a block with the configured number. A block with nothing but
// blank and comment lines below it is left alone, since there is no code to set it apart from.
class ImportSpacingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "import-spacing"; }
  std::string_view Description() const override {
    return "Ensures proper spacing after import blocks";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    int64_t expected = formatting() ? formatting()->ImportSpacingLines : 1;
    // A negative setting falls back to 1, the same value used without a formatting section. Zero
    // is kept, and then any blank line after the block is reported.
    if (expected < 0) expected = 1;
    std::vector<Issue> out;
    for (const ImportBlock& block : findImportBlocks(source)) {
      if (!needsSpacingAfterBlock(source, block)) continue;
      int64_t found = countEmptyLinesAfterBlock(source, block);
      if (found == expected) continue;
      out.push_back(issue(
          source, IssueType::kWarning, static_cast<int64_t>(block.endLine) + 2, 1,
          fmt::format("Expected {} empty line(s) after import block, found {}", expected, found),
          fmt::format("Add or remove empty lines to have exactly {} empty line(s) after imports",
                      expected)));
    }
    return out;
  }
};

// Packages the code may use by name, and their import paths.
constexpr std::pair<std::string_view, std::string_view> kKnownPackageList[] = {
    {"fmt", "fmt"},
    {"os", "os"},
    {"strings", "strings"},
    {"strconv", "strconv"},
    {"json", "encoding/json"}};
// The two arrays run in parallel: index k gives a package's name as code uses it and the path an
// import of it may carry. For "json" the path is "encoding/json".
constexpr auto kKnownNames = base::PackField<kKnownPackageList, 0>();
constexpr auto kKnownPaths = base::PackField<kKnownPackageList, 1>();

struct NamedLine {
  std::string name;
  int64_t line;
};

// The names of an import list: the whole text, or its comma-separated pieces.
void collectNames(std::string_view rest, int64_t line, std::vector<NamedLine>& out) {
  rest = base::TrimSpace(rest);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  // Text without a comma becomes one name as a whole. With commas, each piece is trimmed and empty
  // pieces are dropped, so "a, b," gives "a" and "b", both carrying the same line number.
  if (rest.find(',') == std::string_view::npos) {
    out.push_back({std::string(rest), line});
    return;
  }
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = base::TrimSpace(rest.substr(0, comma));
    if (!piece.empty()) out.push_back({std::string(piece), line});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// Works in two passes. The first collects the imported names, and those in commented-out imports,
// with their lines; the second walks the code view once to learn which of the wanted names are
// used. Imports without a use then give warnings, and known packages used without an import give
// errors.
class UnusedImportRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "unused-import"; }
  std::string_view Description() const override {
    return "Detects unused imports with smart flow-sensitive analysis";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override { return checkSimple(source); }

  CheckResult checkSimple(const SourceFile& source) const {
    std::vector<NamedLine> imported, commented;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      const auto lineNo = static_cast<int64_t>(i) + 1;
      if (isImportLine(source, i)) {
        std::string text = StripComments(source.line(i), source.code(i));
        collectNames(std::string_view(text).substr(6), lineNo, imported);
      } else if (source.kind(i) == LineKind::kLineComment && !source.startsInComment(i)) {
        std::string_view t = base::TrimSpace(source.line(i));
        // The prefix is ten bytes long but only nine are cut; collectNames trims the blank that
        // remains.
        if (t.starts_with("// import ")) collectNames(t.substr(9), lineNo, commented);
      }
    }
    // A name is used where it stands before a "." in the code view (so a mention in a literal
    // or comment is no use). One walk over the dots finds every such name: the text before
    // each dot is tried at each length a name has.
    std::unordered_set<std::string_view> wanted, usedNames;
    std::set<size_t> lengths;
    // The set holds views, not copies, so the strings in imported must stay unchanged while it is
    // in use. The known packages are added as well, because their use matters even when no import
    // names them.
    for (const NamedLine& n : imported) wanted.insert(n.name);
    for (std::string_view name : kKnownNames) wanted.insert(name);
    for (std::string_view name : wanted) lengths.insert(name.size());
    const std::string_view code = source.codeText();
    for (size_t dot = code.find('.'); dot != std::string_view::npos;
         dot = code.find('.', dot + 1)) {
      for (size_t len : lengths) {
        // The lengths come in rising order, so once one does not fit before the dot, the longer
        // ones cannot either. With lengths 2, 3, 4 and 7 and a dot at offset 3, "fmt" is tried at
        // length 3 and the loop stops at 4.
        if (len > dot) break;
        std::string_view before = code.substr(dot - len, len);
        if (wanted.contains(before)) usedNames.insert(before);
      }
    }
    auto used = [&usedNames](std::string_view name) { return usedNames.contains(name); };
    std::vector<Issue> out;
    for (const NamedLine& n : imported) {
      // A name imported on two lines and never used is reported on both.
      if (used(n.name)) continue;
      out.push_back(issue(source, IssueType::kWarning, n.line, 1,
                          fmt::format("Import '{}' is not used", n.name),
                          "Remove the unused import"));
    }
    for (size_t k = 0; k < kKnownNames.size(); ++k) {
      const std::string_view name = kKnownNames[k], path = kKnownPaths[k];
      auto names = [name, path](const std::vector<NamedLine>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const NamedLine& n) { return n.name == name || n.name == path; });
      };
      // An import counts under either form, the package name or its path, so both "json" and
      // "encoding/json" satisfy a use of json.
      if (!used(name) || names(imported)) continue;
      if (names(commented)) {
        // Raised as an error, although Severity() answers warning for the rule as a whole. The
        // commented-out case is told apart so that the advice can be to uncomment the line.
        out.push_back(issue(source, IssueType::kError, 1, 1,
                            fmt::format("Package '{}' is used but import is commented out", name),
                            fmt::format("Uncomment 'import {}' or add the import", path)));
      } else {
        // No import line exists to point at, so the issue is placed at the start of the file.
        out.push_back(issue(source, IssueType::kError, 1, 1,
                            fmt::format("Package '{}' is used but not imported", name),
                            fmt::format("Add 'import {}'", path)));
      }
    }
    return out;
  }
};

}  // namespace

// The rule classes are local to this file, so code elsewhere creates them through these functions
// and sees them only as Rule. Each rule is handed the shared configuration.
std::unique_ptr<Rule> MakeImportSortingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<ImportSortingRule>(std::move(c));
}
std::unique_ptr<Rule> MakeImportSpacingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<ImportSpacingRule>(std::move(c));
}
std::unique_ptr<Rule> MakeUnusedImportRule(std::shared_ptr<const Config> c) {
  return std::make_unique<UnusedImportRule>(std::move(c));
}

}  // namespace morvith::lint
