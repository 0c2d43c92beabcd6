/*
 * Formats the collected cycles and sends them through an output function, by default standard
 * error. Report works on a copy that it sorts and cuts, then writes either one line per cycle or
 * blocks grouped by severity. Both layouts share the helpers for the cycle text, file names and
 * colours. The summary counts all collected errors, whatever the cut.
 */
#include "imports/error_reporter.h"

#include <algorithm>

#include "base/path.h"
#include "base/stdio.h"

namespace morvith::imports {
namespace {

constexpr std::string_view kArrow = " \u2192 ";

std::string_view UpperName(ErrorSeverity s) {
  switch (s) {
    case ErrorSeverity::kError:
      return "ERROR";
    case ErrorSeverity::kWarning:
      return "WARNING";
    case ErrorSeverity::kInfo:
      return "INFO";
  }
  return "UNKNOWN";
}

// ANSI codes for red, yellow and blue. The empty result for other values makes colorizeSeverity
// return its text unchanged.
std::string_view ColorOf(ErrorSeverity s) {
  switch (s) {
    case ErrorSeverity::kError:
      return "\x1b[31m";
    case ErrorSeverity::kWarning:
      return "\x1b[33m";
    case ErrorSeverity::kInfo:
      return "\x1b[34m";
  }
  return "";
}

}  // namespace

std::string_view SeverityName(ErrorSeverity s) {
  switch (s) {
    case ErrorSeverity::kError:
      return "error";
    case ErrorSeverity::kWarning:
      return "warning";
    case ErrorSeverity::kInfo:
      return "info";
  }
  return "unknown";
}

// Closed and open paths read alike: a, b, a and a, b both give "a → b → a".
std::string CycleText(const CircularImportError& cycle) {
  const auto& path = cycle.CyclePath;
  if (path.empty()) return "";
  size_t n = path.size();
  // The test for n > 1 keeps a single module, which equals both ends of its path, from being
  // dropped; it is shown as "a → a".
  if (n > 1 && path.back() == path.front()) --n;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += kArrow;
    out += path[i];
  }
  out += kArrow;
  out += path.front();
  return out;
}

ImportErrorReporter::ImportErrorReporter(std::string projectRoot)
    : projectRoot_(std::move(projectRoot)),
      output_([](std::string_view text) { return base::Err().Write(text); }) {}

// Appends without removing duplicates, so repeated calls add up in one report.
void ImportErrorReporter::AddErrors(const std::vector<CircularImportError>& errors) {
  errors_.insert(errors_.end(), errors.begin(), errors.end());
}

std::string ImportErrorReporter::colorizeSeverity(std::string_view text,
                                                  ErrorSeverity severity) const {
  std::string_view color = ColorOf(severity);
  if (!options_.ColorOutput || color.empty()) return std::string(text);
  return std::string(color) + std::string(text) + "\x1b[0m";
}

// The relative path needs a project root; without one, or if no relative path can be formed, only
// the file's base name is shown.
std::string ImportErrorReporter::shownFile(const std::string& path) const {
  if (options_.ShowFullPaths) return path;
  if (!projectRoot_.empty()) {
    if (auto rel = base::RelPath(projectRoot_, path)) return *rel;
  }
  return base::BasePath(path);
}

std::string ImportErrorReporter::compactLine(const CircularImportError& cycle) const {
  std::string line = "circular import: " + CycleText(cycle);
  // One line has room for one place, so only the first step's import is located.
  if (!cycle.Details.empty() && !cycle.Details.front().FilePath.empty()) {
    const CycleDetail& d = cycle.Details.front();
    line += " (at " + shownFile(d.FilePath);
    if (options_.ShowLineNumbers && d.Line > 0) {
      line += ":" + std::to_string(d.Line) + ":" + std::to_string(d.Column);
    }
    line += ")";
  }
  return colorizeSeverity(line, cycle.Severity);
}

std::string ImportErrorReporter::groupedCycle(int number, const CircularImportError& cycle) const {
  std::string out =
      colorizeSeverity(std::to_string(number) + ". Circular Import (" +
                           (cycle.IsDirectCycle() ? "direct" : "indirect") + " cycle)",
                       cycle.Severity);
  out += "\n   Cycle: " + CycleText(cycle) + "\n";
  if (!cycle.Details.empty()) {
    out += "\n   Details:\n";
    for (const CycleDetail& d : cycle.Details) {
      out += "     " + d.FromModule + std::string(kArrow) + d.ToModule;
      if (!d.FilePath.empty()) {
        out += " (at " + shownFile(d.FilePath);
        if (options_.ShowLineNumbers && d.Line > 0) {
          out += ":" + std::to_string(d.Line) + ":" + std::to_string(d.Column);
        }
        out += ")";
      }
      // The import text is added only where it differs from the resolved module, since it would
      // otherwise repeat the name just printed.
      if (options_.ShowImportPaths && !d.ImportPath.empty() && d.ImportPath != d.ToModule) {
        out += " [import \"" + d.ImportPath + "\"]";
      }
      out += "\n";
    }
  }
  out += "\n   Error Code: " + cycle.GetErrorCode() + "\n";
  out += "   Severity: " + std::string(SeverityName(cycle.Severity)) + "\n";
  return out;
}

std::expected<void, std::string> ImportErrorReporter::Report() const {
  if (errors_.empty()) return {};
  // Sorting and cutting a copy leaves errors_ in its order of arrival and complete for GetSummary.
  std::vector<CircularImportError> list = errors_;
  if (options_.SortByComplexity) {
    // Shorter cycles come first, then the byte order of their first modules; the stable sort keeps
    // remaining ties in order of arrival.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      if (a.GetCycleLength() != b.GetCycleLength()) return a.GetCycleLength() < b.GetCycleLength();
      // Calling front() on an empty path would be undefined, so such pairs count as equal.
      if (a.CyclePath.empty() || b.CyclePath.empty()) return false;
      return a.CyclePath.front() < b.CyclePath.front();
    });
  }
  // The cut follows the sort, so with sorting on the shortest cycles are the ones kept. Zero or
  // less means no limit.
  if (options_.MaxErrorsShown > 0 && static_cast<size_t>(options_.MaxErrorsShown) < list.size()) {
    list.resize(static_cast<size_t>(options_.MaxErrorsShown));
  }
  auto write = [&](std::string_view text) -> std::expected<void, std::string> {
    if (!output_(text))
      return std::unexpected("write /dev/stderr: the report could not be written");
    return {};
  };
  if (options_.CompactFormat) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        if (auto r = write("\n"); !r) return r;
      }
      if (auto r = write(compactLine(list[i]) + "\n"); !r) return r;
    }
    return {};
  }
  for (ErrorSeverity severity :
       {ErrorSeverity::kError, ErrorSeverity::kWarning, ErrorSeverity::kInfo}) {
    // The pointers refer to elements of list, which must not be resized or reordered from here on.
    std::vector<const CircularImportError*> group;
    for (const auto& c : list) {
      if (c.Severity == severity) group.push_back(&c);
    }
    if (group.empty()) continue;
    std::string header =
        std::string(UpperName(severity)) + " (" + std::to_string(group.size()) + ")";
    // The underline is measured on the plain header, before colour codes lengthen it: "ERROR (2)"
    // gets nine signs.
    if (auto r = write(colorizeSeverity(header, severity) + "\n" + std::string(header.size(), '=') +
                       "\n\n");
        !r) {
      return r;
    }
    for (size_t i = 0; i < group.size(); ++i) {
      if (i > 0) {
        if (auto r = write("\n"); !r) return r;
      }
      // Numbering starts again at 1 in each severity group.
      if (auto r = write(groupedCycle(static_cast<int>(i) + 1, *group[i])); !r) return r;
    }
    if (auto r = write("\n"); !r) return r;
  }
  return {};
}

std::string ImportErrorReporter::GetSummary() const {
  if (errors_.empty()) return "No circular imports detected.";
  size_t direct = std::count_if(errors_.begin(), errors_.end(),
                                [](const auto& c) { return c.IsDirectCycle(); });
  // IsDirectCycle splits the errors in two, so the parts add up to the total: three cycles, two of
  // them direct, end in "2 direct, 1 indirect". A part that is zero is left out.
  size_t indirect = errors_.size() - direct;
  std::string out = "Found " + std::to_string(errors_.size()) + " circular import(s): ";
  if (direct > 0) out += std::to_string(direct) + " direct";
  if (direct > 0 && indirect > 0) out += ", ";
  if (indirect > 0) out += std::to_string(indirect) + " indirect";
  return out;
}

}  // namespace morvith::imports
