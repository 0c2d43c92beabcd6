// The formatter's fix passes. Each takes the whole text, lexed, and returns it with its lines
// fixed and the issues it raised (lines counted in its own input). The passes read the text's
// tokens, so they change only white space and line breaks outside literals, plus the spacing of
// comment markers, and never split an operator or a number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lint/config.h"
#include "lint/lint_error.h"
#include "lint/source.h"

namespace morvith::lint {

struct PassResult {
  std::string text;
  std::vector<Issue> issues;
};

// Lines split at every line feed (a text ending with one has a final empty line), and joined
// back with single line feeds.
std::vector<std::string_view> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);
// A finding of a pass: no file, the given line and column.
Issue PassIssue(IssueType type, int64_t line, int64_t column, std::string message, std::string rule,
                std::string suggestion);

// Line passes.
PassResult fixBraceFormatting(const SourceFile& s);
PassResult fixSpacingAroundOperators(const SourceFile& s, const FormattingConfig& config);
PassResult fixIndentation(const SourceFile& s, const FormattingConfig& config);
PassResult fixTrailingWhitespace(const SourceFile& s, const FormattingConfig& config);
PassResult fixCommentFormatting(const SourceFile& s);
PassResult fixLineBreaks(const SourceFile& s, const FormattingConfig& config);
std::vector<Issue> checkUnfixableIssues(const SourceFile& s);

// Layout passes.
PassResult fixImportFormatting(const SourceFile& s);
PassResult fixImportSorting(const SourceFile& s);
PassResult fixImportSpacing(const SourceFile& s, const FormattingConfig& config);
PassResult fixFunctionSpacing(const SourceFile& s, const FormattingConfig& config);
PassResult fixPackageSpacing(const SourceFile& s, const FormattingConfig& config);
PassResult fixFunctionEndSpacing(const SourceFile& s, const FormattingConfig& config);

}  // namespace morvith::lint
