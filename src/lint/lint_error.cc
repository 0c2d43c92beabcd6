/*
 * Turns the linter's findings and failures into text and builds the failure values. MakeError
 * fills a LintError in one call, and the CauseOf overloads wrap either plain text or another
 * LintError as its cause. Error() composes the one-line message, while GetTroubleshootingInfo()
 * and IsRecoverable() depend on Type alone. Because a cause can hold a LintError,
 * ErrorCause::Text() leads back into Error() of the inner failure.
 */
#include "lint/lint_error.h"

namespace morvith::lint {

std::string_view IssueTypeName(IssueType type) {
  switch (type) {
    case IssueType::kError:
      return "error";
    case IssueType::kWarning:
      return "warning";
    case IssueType::kInfo:
      return "info";
  }
  return "unknown";
}

// The nested lint error wins over the plain text. Its Error() leaves out its own cause, so a chain
// of causes yields one level per call.
std::string ErrorCause::Text() const { return lint ? lint->Error() : text; }

std::string LintError::Error() const {
  std::string out;
  auto add = [&out](std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  // With Code "E1", File "a.x" and Message "bad" the text grows as "[E1]", "[E1] a.x:" and "[E1]
  // a.x: bad"; with neither code nor file it starts directly with the message.
  if (!Code.empty()) add("[" + Code + "]");
  if (!File.empty()) add(File + ":");
  // The message is always there, even when empty, so "[CODE]" is followed by one blank.
  if (!out.empty()) out += ' ';
  out += Message;
  if (!Suggestion.empty()) out += " (suggestion: " + Suggestion + ")";
  return out;
}

bool LintError::IsRecoverable() const {
  return Type == ErrorType::kLint || Type == ErrorType::kValidation;
}

std::string_view LintError::GetTroubleshootingInfo() const {
  switch (Type) {
    case ErrorType::kSystem:
      return "Check file permissions and ensure the path exists. Verify disk space is available.";
    case ErrorType::kConfig:
      return "Verify the configuration file syntax is valid TOML. Check that all required fields "
             "are present.";
    case ErrorType::kParse:
      return "Check the syntax of your Morvith code. Look for missing brackets, semicolons, or "
             "invalid tokens.";
    case ErrorType::kLint:
      return "Review the code quality issues reported. Consider using --autoformat to fix "
             "formatting issues.";
    case ErrorType::kValidation:
      return "Ensure file paths are valid and within the project directory. Check file extensions "
             "and naming conventions.";
    case ErrorType::kPermission:
      return "Check file and directory permissions. Ensure you have read access to source files "
             "and write access for output files.";
    case ErrorType::kFileSize:
      return "The file is too large to process. Consider breaking it into smaller files or "
             "increasing the file size limit.";
    case ErrorType::kNetwork:
      break;
  }
  // Reached by kNetwork and by a value outside the enumerators.
  return "Check the error message for specific details. Consult the documentation for more "
         "information.";
}

std::shared_ptr<const ErrorCause> CauseOf(std::string text) {
  return std::make_shared<const ErrorCause>(ErrorCause{std::move(text), nullptr});
}

// Copies the inner error, so the cause does not depend on the original's lifetime; the copy shares
// the inner error's own Cause pointer instead of duplicating the chain.
std::shared_ptr<const ErrorCause> CauseOf(const LintError& inner) {
  return std::make_shared<const ErrorCause>(
      ErrorCause{{}, std::make_shared<const LintError>(inner)});
}

LintError MakeError(ErrorType type, std::string file, std::string message, std::string code,
                    std::string suggestion, std::shared_ptr<const ErrorCause> cause) {
  LintError e;
  e.Type = type;
  e.File = std::move(file);
  e.Message = std::move(message);
  e.Cause = std::move(cause);
  e.Suggestion = std::move(suggestion);
  e.Code = std::move(code);
  return e;
}

}  // namespace morvith::lint
