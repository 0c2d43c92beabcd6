// Line structure shared by the import and spacing rules and the formatter's layout passes:
// blocks of import lines, and the ends of functions with the empty lines after them.
#pragma once

#include <string>
#include <vector>

#include "lint/source.h"

namespace morvith::lint {

struct ImportStatement {
  size_t line = 0;  // 0-based
  std::string fullLine;
  std::string importPath;
  std::string alias;
};

struct ImportBlock {
  size_t startLine = 0;
  size_t endLine = 0;
  std::vector<ImportStatement> imports;
};

// A code line whose code begins with `prefix` (a keyword and one space, say) and whose line
// break is not inside a literal: literal and comment text never matches.
bool CodeLineStartsWith(const SourceFile& s, size_t i, std::string_view prefix);
// A code line whose code begins with "import " (the word and one space).
bool isImportLine(const SourceFile& s, size_t i);
// Import lines separated only by blank and comment lines form one block.
std::vector<ImportBlock> findImportBlocks(const SourceFile& s);
// Every line in [from, to) is blank or a comment line (true for an empty range).
bool isEmptyOrComment(const SourceFile& s, size_t from, size_t to);
ImportStatement parseImportStatement(const SourceFile& s, size_t i);
bool isBlockUnsorted(const ImportBlock& block);
// Code follows the block somewhere below it.
bool needsSpacingAfterBlock(const SourceFile& s, const ImportBlock& block);
// Blank lines after the block, comment lines passed over, up to the first other line.
int64_t countEmptyLinesAfterBlock(const SourceFile& s, const ImportBlock& block);

// A code line whose code begins with "function " (the keyword and one space).
bool isFunctionLine(const SourceFile& s, size_t i);
// A code line whose code begins with "package " (the keyword and one space).
bool isPackageLine(const SourceFile& s, size_t i);
// The brace block closed on line i was opened on a function line.
bool isFunctionClosingBrace(const SourceFile& s, size_t i);
// Code follows the last "}" of line i, on that line or below.
bool hasContentAfterBrace(const SourceFile& s, size_t i);
// Empty lines after the "}" of line i (0 when code follows on the same line).
int64_t countEmptyLinesAfterBrace(const SourceFile& s, size_t i);
// The code of line i after its last "}", trimmed ("" when there is none).
std::string_view codeAfterLastBrace(const SourceFile& s, size_t i);

// Two functions in a row: `end` closes a function and nothing follows its last "}" on that
// line, and only blank and comment lines stand between it and the function line `next`. The
// blank lines there are function-spacing's to set (rule and formatter pass alike);
// function-end-spacing governs the other function ends, those followed by other code.
struct FunctionGap {
  size_t end = 0;
  size_t next = 0;
};
// Every such pair, in order.
std::vector<FunctionGap> findFunctionGaps(const SourceFile& s);
// For each line, whether it is the `end` of a function gap.
std::vector<bool> functionGapEnds(const SourceFile& s);
// A "//" comment line that does not lie inside a block comment.
bool isLineCommentLine(const SourceFile& s, size_t i);

}  // namespace morvith::lint
