// The two kinds of result of the linter: an Issue is a finding about the source text; a
// LintError is a failure of the linter itself (a path it may not read, a file too large, a
// configuration that does not load), whose type decides whether a run goes on and its status.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace morvith::lint {

// The kind of a finding. Severity is the same scale, used for a rule's default and the kind the
// configuration assigns; the numbers carry over unchanged.
enum class IssueType : int64_t { kError = 0, kWarning = 1, kInfo = 2 };
using Severity = IssueType;

// "error", "warning", "info" (the words of the configuration and of the report labels).
std::string_view IssueTypeName(IssueType type);

struct Issue {
  IssueType Type = IssueType::kError;
  std::string File;
  int64_t Line = 0;    // from 1; 0 or less: no line
  int64_t Column = 0;  // from 1; 0 or less: no column
  std::string Message;
  std::string Rule;
  std::string Suggestion;

  bool operator==(const Issue&) const = default;
};

enum class ErrorType : int64_t {
  kSystem = 0,
  kConfig = 1,
  kParse = 2,
  kLint = 3,
  kValidation = 4,
  kPermission = 5,
  kFileSize = 6,
  kNetwork = 7,
};

class LintError;

// The underlying failure of a lint error: a platform or component error text, or another lint
// error.
struct ErrorCause {
  std::string text;
  std::shared_ptr<const LintError> lint;  // set when the cause is itself a lint error

  std::string Text() const;
};

class LintError {
 public:
  ErrorType Type = ErrorType::kSystem;
  std::string File;
  std::string Message;
  std::shared_ptr<const ErrorCause> Cause;
  std::string Suggestion;
  std::string Code;
  // Extra details; no error the linter makes carries any.
  std::map<std::string, std::string> Context;

  // "[CODE] file: message (suggestion: ...)", the pieces that are present joined by blanks. The
  // cause never shows.
  std::string Error() const;
  const ErrorCause* Unwrap() const { return Cause.get(); }
  // Only lint and validation failures let a run go on with the next file.
  bool IsRecoverable() const;
  std::string_view GetTroubleshootingInfo() const;
};

// A cause made from a plain error text, or from another lint error.
std::shared_ptr<const ErrorCause> CauseOf(std::string text);
std::shared_ptr<const ErrorCause> CauseOf(const LintError& inner);

// A lint error filled in one go; `cause` may be null.
LintError MakeError(ErrorType type, std::string file, std::string message, std::string code = {},
                    std::string suggestion = {}, std::shared_ptr<const ErrorCause> cause = {});

}  // namespace morvith::lint
