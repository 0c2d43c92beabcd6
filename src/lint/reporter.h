// Lint reports: the issues of a run grouped under their file names, files in sorted order, and a
// summary block; on the console with colour codes, or into a file without them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/stdio.h"
#include "lint/lint_error.h"

namespace morvith::lint {

// GroupByFile, ShowSummary and ColorOutput are given in this order where the struct is filled by
// position, so moving a field changes the meaning of such calls.
struct ReportOptions {
  bool GroupByFile = true;
  bool ShowSummary = true;
  bool ColorOutput = true;
};

// Common interface of the report targets. FormatIssue gives the text of one finding; Report sends
// a whole list to the reporter's own target, and WriteToFile sends it to a path named in the call.
class Reporter {
 public:
  // Virtual so that a reporter can be deleted through a Reporter pointer.
  virtual ~Reporter() = default;
  virtual std::string FormatIssue(const Issue& issue) const = 0;
  virtual std::expected<void, LintError> Report(const std::vector<Issue>& issues,
                                                const ReportOptions& options) = 0;
  virtual void SetWriter(base::OutputStream* stream) = 0;
  virtual std::expected<void, LintError> WriteToFile(const std::vector<Issue>& issues,
                                                     const std::string& path) = 0;
};

class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(base::OutputStream* writer, bool colorOutput)
      : writer_(writer), colorOutput_(colorOutput) {}

  std::string FormatIssue(const Issue& issue) const override;
  std::expected<void, LintError> Report(const std::vector<Issue>& issues,
                                        const ReportOptions& options) override;
  void SetWriter(base::OutputStream* stream) override { writer_ = stream; }
  std::expected<void, LintError> WriteToFile(const std::vector<Issue>& issues,
                                             const std::string& path) override;

  // The whole report as text.
  std::string Render(const std::vector<Issue>& issues, const ReportOptions& options) const;

 private:
  std::string paint(std::string_view code, std::string_view text) const;

  // Borrowed, not owned: the stream has to outlive its use here. Null is allowed and makes Report
  // write nothing.
  base::OutputStream* writer_;
  // Decides whether paint() adds escape sequences. WriteToFile clears it for the length of the
  // call, so one reporter must not be used from two threads at once.
  bool colorOutput_;
};

// Sends Report to the path given at construction, in the same layout as the console but without
// colour.
class FileReporter : public Reporter {
 public:
  explicit FileReporter(std::string outputPath) : outputPath_(std::move(outputPath)) {}

  std::string FormatIssue(const Issue& issue) const override;
  std::expected<void, LintError> Report(const std::vector<Issue>& issues,
                                        const ReportOptions& options) override;
  // Does nothing, as the output goes to a path and not to a stream.
  void SetWriter(base::OutputStream*) override {}
  std::expected<void, LintError> WriteToFile(const std::vector<Issue>& issues,
                                             const std::string& path) override;

 private:
  std::string outputPath_;
};

}  // namespace morvith::lint
