/*
 * Formats lint findings as text and sends them to a stream or a file. Render sorts the findings
 * into groups by file, calls FormatIssue for each one and appends the counts; Report writes that
 * text to the stream set on the reporter, and WriteToFile creates the target's directories and
 * writes it there with colour switched off. FileReporter holds no formatting of its own and passes
 * its work to a temporary ConsoleReporter.
 */
#include "lint/reporter.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/os_error.h"

namespace morvith::lint {

namespace {

// Terminal escape sequences: the style set by one of the first five lasts until kReset, which is
// why paint() appends it.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kReset = "\x1b[0m";

// Creates dir and its missing parents with mode 0755; returns the failure text.
std::string makeDirs(const std::string& dir) {
  struct stat st {};
  // An existing path ends the recursion: a directory is success, anything else is reported as
  // ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? "" : base::PathError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.rfind('/');
  // For "a/b/c" the parents "a/b" and then "a" are handled first. A name without a slash, or one
  // directly under the root, has no parent left to create.
  if (slash != std::string::npos && slash > 0) {
    if (std::string e = makeDirs(dir.substr(0, slash)); !e.empty()) return e;
  }
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::PathError("mkdir", dir, errno);
  }
  return "";
}

}  // namespace

std::string ConsoleReporter::paint(std::string_view code, std::string_view text) const {
  if (!colorOutput_) return std::string(text);
  return std::string(code) + std::string(text) + std::string(kReset);
}

std::string ConsoleReporter::FormatIssue(const Issue& issue) const {
  std::string location = issue.File;
  if (issue.Line > 0) {
    if (!location.empty()) location += ':';
    location += issue.Column > 0 ? fmt::format("{}:{}", issue.Line, issue.Column)
                                 : fmt::format("{}", issue.Line);
  }
  if (!location.empty()) location += ": ";
  std::string label;
  switch (issue.Type) {
    case IssueType::kError:
      label = paint(kRed, "error:");
      break;
    case IssueType::kWarning:
      label = paint(kYellow, "warning:");
      break;
    case IssueType::kInfo:
      label = paint(kBlue, "info:");
      break;
    default:
      label = "unknown:";
  }
  std::string out = location + label + " " + issue.Message;
  if (!issue.Rule.empty()) out += " [" + issue.Rule + "]";
  if (!issue.Suggestion.empty()) out += "\n  Suggestion: " + issue.Suggestion;
  out += '\n';
  return out;
}

std::string ConsoleReporter::Render(const std::vector<Issue>& issues,
                                    const ReportOptions& options) const {
  if (issues.empty()) return paint(kGreen, "✓ No issues found") + "\n";
  // The map puts the files in sorted order, while findings within a file keep the order they came
  // in. The pointers refer to the caller's vector, which stays unchanged during the call.
  std::map<std::string, std::vector<const Issue*>> byFile;
  for (const Issue& issue : issues) byFile[issue.File].push_back(&issue);
  std::string out;
  bool firstFile = true;
  for (const auto& [file, list] : byFile) {
    if (!firstFile) out += "\n\n";
    firstFile = false;
    out += paint(kBold, file) + ":\n";
    for (size_t i = 0; i < list.size(); ++i) {
      // FormatIssue already ends with a line break, so two more leave two empty lines between
      // findings.
      if (i > 0) out += "\n\n";
      // The heading names the file, so a copy without the file name is formatted and its line
      // begins with the position.
      Issue copy = *list[i];
      copy.File.clear();
      out += FormatIssue(copy);
    }
  }
  if (options.ShowSummary) {
    int64_t errors = 0, warnings = 0, infos = 0;
    for (const Issue& issue : issues) {
      // Each comparison adds 0 or 1. The total below uses the list size instead, so it also covers
      // a finding whose type is none of the three.
      errors += issue.Type == IssueType::kError;
      warnings += issue.Type == IssueType::kWarning;
      infos += issue.Type == IssueType::kInfo;
    }
    out += "\nSummary:\n";
    if (errors > 0) out += fmt::format("  {} {} error(s)\n", paint(kRed, "✗"), errors);
    if (warnings > 0) out += fmt::format("  {} {} warning(s)\n", paint(kYellow, "⚠"), warnings);
    if (infos > 0) out += fmt::format("  {} {} info\n", paint(kBlue, "ℹ"), infos);
    out += fmt::format("  Total: {} issue(s)\n", issues.size());
  }
  return out;
}

std::expected<void, LintError> ConsoleReporter::Report(const std::vector<Issue>& issues,
                                                       const ReportOptions& options) {
  // Without a writer the report is dropped and the call still succeeds.
  if (writer_ != nullptr) writer_->Write(Render(issues, options));
  return {};
}

std::expected<void, LintError> ConsoleReporter::WriteToFile(const std::vector<Issue>& issues,
                                                            const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (std::string e = makeDirs(path.substr(0, slash)); !e.empty()) {
      return std::unexpected(MakeError(ErrorType::kSystem, path,
                                       "failed to create output directory", {}, {}, CauseOf(e)));
    }
  }
  // An existing file is emptied first, so the new report replaces the old one; the process's umask
  // narrows the 0666 mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(MakeError(ErrorType::kSystem, path, "failed to create output file", {},
                                     {}, CauseOf(base::PathError("open", path, errno))));
  }
  bool savedColor = colorOutput_;
  // paint() reads this member, so it is turned off while rendering to keep escape sequences out of
  // the file, then restored for later console output.
  colorOutput_ = false;
  {
    // The inner block ends the stream's life before the descriptor under it is closed.
    base::OutputStream file(fd, 1 << 16);
    file.Write(Render(issues, ReportOptions{true, true, false}));
    file.Flush();
  }
  colorOutput_ = savedColor;
  ::close(fd);
  return {};
}

std::string FileReporter::FormatIssue(const Issue& issue) const {
  // A null writer is enough here because formatting one issue does not touch the stream.
  return ConsoleReporter(nullptr, false).FormatIssue(issue);
}

std::expected<void, LintError> FileReporter::Report(const std::vector<Issue>& issues,
                                                    const ReportOptions&) {
  return WriteToFile(issues, outputPath_);
}

std::expected<void, LintError> FileReporter::WriteToFile(const std::vector<Issue>& issues,
                                                         const std::string& path) {
  return ConsoleReporter(&base::Out(), false).WriteToFile(issues, path);
}

}  // namespace morvith::lint
