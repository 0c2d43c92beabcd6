/*
 * Checks the path, content and syntax validators against tables of inputs and expected error
 * codes. CodeOf reduces each Status to its code, and an empty code stands for success. The path
 * test first builds real files and directories, because many of its answers depend on what is on
 * disk; the two content tests pass text straight in. Messages, suggestions and error fields are
 * compared only where a check fails.
 */
#include "lint/validation.h"

#include <gtest/gtest.h>

#include "lint/source.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

// The code of a failed check, or "" for success.
std::string CodeOf(const Status& s) { return s ? "" : s.error().Code; }

TEST(PathValidator, PathsOfEveryKind) {
  ScratchDir dir;
  WriteFile("a.mrv", "x");
  WriteFile("A.MRV", "x");
  WriteFile("a.txt", "x");
  WriteFile("report.txt", "x");
  WriteFile("ro.txt", "x");
  ::chmod("ro.txt", 0444);
  // The file lint.TOML and the directory lint.toml made below differ only in case, so this set-up
  // needs a case-sensitive file system.
  WriteFile("lint.TOML", "x");
  WriteFile("lint.ini", "x");
  std::filesystem::create_directories("sub/dir.mrv");
  std::filesystem::create_directories("lint.toml");
  // deep21 must be derived before deep20 gets its file name. The results are 20 and 21 directories
  // above x.mrv: the first passes the depth test and is merely not found, the second is too deep.
  std::string deep20, deep21;
  for (int i = 0; i < 20; ++i) deep20 += "d/";
  deep21 = deep20 + "d/x.mrv";
  deep20 += "x.mrv";
  // In UTF-8 this is 2000 characters but 4000 bytes, still below the 4096 that pass the length
  // test, so the row gets as far as the file system.
  std::string twoByte;
  for (int i = 0; i < 2000; ++i) twoByte += "é";
  std::string big(5000, 'a');
  big.resize(4097);
  // Truncating upwards sets the size without writing the content. One byte over kMaxFileSize is
  // refused and exactly kMaxFileSize is accepted, so the limit is inclusive.
  WriteFile("huge.mrv", "");
  ::truncate("huge.mrv", kMaxFileSize + 1);
  WriteFile("limit.mrv", "");
  ::truncate("limit.mrv", kMaxFileSize);

  PathValidator v;
  struct Row {
    std::string op, path, code;
  };
  // The string holding a null byte is given its length of 3, since a plain literal would end at
  // the null. Among the ".." rows, sub/../a.mrv passes while a..b.mrv is refused, although the
  // latter never leaves its directory.
  const Row rows[] = {
      {"file", "", "EMPTY_PATH"},
      // Long names pass the length test; the system then refuses the name.
      {"file", std::string(4096, 'a'), "PATH_ACCESS_ERROR"},
      {"file", big, "PATH_TOO_LONG"},
      {"file", twoByte, "PATH_ACCESS_ERROR"},
      {"file", "a\xff.mrv", "INVALID_UTF8"},
      {"file", std::string("a\0b", 3), "NULL_BYTES"},
      {"file", "C:\\proj\\a.mrv", "INVALID_PATH_CHAR"},
      {"file", "a\x01.mrv", "CONTROL_CHARS"},
      {"file", "a\x7f.mrv", "PATH_NOT_FOUND"},
      {"file", "../x.mrv", "DIRECTORY_TRAVERSAL"},
      {"file", "a..b.mrv", "DIRECTORY_TRAVERSAL"},
      {"file", "sub/../a.mrv", ""},
      {"file", "/etc/passwd", "OUTSIDE_WORKING_DIR"},
      {"file", dir.path() + "/a.mrv", ""},
      {"file", deep20, "PATH_NOT_FOUND"},
      {"file", deep21, "PATH_TOO_DEEP"},
      {"file", "a.txt", "INVALID_FILE_EXTENSION"},
      {"file", "A.MRV", ""},
      {"file", "sub", ""},
      {"file", "huge.mrv", "FILE_TOO_LARGE"},
      {"file", "limit.mrv", ""},
      {"dir", "sub", ""},
      {"dir", "nope", "DIR_NOT_FOUND"},
      {"dir", "a.mrv", "NOT_DIRECTORY"},
      {"output", "report.txt", ""},
      {"output", "new.txt", ""},
      {"output", "out/report.txt", "OUTPUT_DIR_NOT_FOUND"},
      {"output", "a.mrv/r.txt", "OUTPUT_PARENT_NOT_DIR"},
      {"output", "a.mrv", "OUTPUT_IS_SOURCE_FILE"},
      {"output", "new.MRV", "OUTPUT_IS_SOURCE_FILE"},
      {"config", "lint.TOML", ""},
      {"config", "lint.ini", "CONFIG_INVALID_EXTENSION"},
      {"config", "lint.toml", "CONFIG_NOT_FILE"},
      {"config", "none.toml", "CONFIG_NOT_FOUND"},
  };
  for (const Row& r : rows) {
    // Any op other than file, dir or output falls through to the config check, so a misspelt op
    // would run the wrong validator.
    Status s = r.op == "file"     ? v.ValidateFilePath(r.path)
               : r.op == "dir"    ? v.ValidateDirectoryPath(r.path)
               : r.op == "output" ? v.ValidateOutputPath(r.path)
                                  : v.ValidateConfigPath(r.path);
    // Only 60 bytes of the path are printed, as some rows are thousands of bytes long.
    EXPECT_EQ(CodeOf(s), r.code) << r.op << " " << r.path.substr(0, 60);
  }

  // The message must name '<' although '*' stands earlier in the path.
  Status s = v.ValidateFilePath("a*b<c.mrv");
  EXPECT_EQ(s.error().Message, "path contains invalid character: <");
  s = v.ValidateFilePath(deep21);
  EXPECT_EQ(s.error().Message, "path depth too deep (21 levels, max 20)");
  s = v.ValidateOutputPath("out/report.txt");
  // The error names the missing parent directory, not the requested file.
  EXPECT_EQ(s.error().File, "out");
  EXPECT_EQ(s.error().Type, ErrorType::kSystem);
  // A symbolic link that leads to a source file is refused as well.
  ::symlink("a.mrv", "link.txt");
  EXPECT_EQ(CodeOf(v.ValidateOutputPath("link.txt")), "OUTPUT_IS_SOURCE_FILE");
  // The owner's write bit decides, whoever runs the check.
  EXPECT_EQ(CodeOf(v.ValidateOutputPath("ro.txt")), "FILE_NOT_WRITABLE");
}

TEST(FileValidator, Content) {
  FileValidator v;
  struct Row {
    std::string content, code, message;
  };
  // The "x\n" prefix shows that lines count from 1 and that length is measured per line: 10000
  // characters pass, 10001 do not.
  const Row rows[] = {
      {"", "EMPTY_FILE", "file is empty"},
      {"\n", "", ""},
      {"a\xc3", "INVALID_UTF8_CONTENT", "file contains invalid UTF-8 characters"},
      {std::string("a\0", 2), "NULL_BYTES_CONTENT", "file contains null bytes"},
      {"x\n" + std::string(10000, 'a'), "", ""},
      {"x\n" + std::string(10001, 'a'), "EXTREMELY_LONG_LINE",
       "line 2 is extremely long (10001 characters)"},
  };
  for (const Row& r : rows) {
    Status s = v.ValidateFileContent(r.content, "f.mrv");
    EXPECT_EQ(CodeOf(s), r.code);
    if (!s) {
      EXPECT_EQ(s.error().Message, r.message);
    }
  }
}

TEST(FileValidator, BracketsAndWhiteSpaceInCodeOnly) {
  struct Row {
    std::string text, code, message, suggestion;
  };
  // Columns count characters from 1: in "é\t)" the two-byte é and the tab take one column each,
  // which puts the bracket at 3.
  const Row rows[] = {
      {"f(a[1)]", "MISMATCHED_BRACKET",
       "mismatched bracket: expected ']', got ')' at line 1, column 6", "use ']' instead of ')'"},
      {"x)", "UNMATCHED_BRACKET", "unmatched closing bracket ')' at line 1, column 2", ""},
      {"(((", "UNCLOSED_BRACKETS", "unclosed brackets: 3 unmatched opening brackets", ""},
      {"a\n}", "UNMATCHED_BRACKET", "unmatched closing bracket '}' at line 2, column 1", ""},
      {"é\t)", "UNMATCHED_BRACKET", "unmatched closing bracket ')' at line 1, column 3", ""},
      // Brackets inside literals and comments are text.
      {"s := \"(\" // )\nt := `[\n]]` /* { */", "", "", ""},
      {"x := 1 \n", "TRAILING_WHITESPACE", "trailing whitespace on line 1", ""},
      {"  \t \n// note  \n", "", "", ""},
      {"\tx := y    + 1\n", "MIXED_INDENTATION", "mixed tabs and spaces on line 1", ""},
      {"\tx := \"a    b\" // c    d\n", "", "", ""},
      {"s := `a  \nb`\n", "", "", ""},
  };
  for (const Row& r : rows) {
    SourceFile source{r.text, "f.mrv"};
    Status s = FileValidator().ValidateMorvithSyntax(source);
    EXPECT_EQ(CodeOf(s), r.code) << r.text;
    if (s) continue;
    EXPECT_EQ(s.error().Message, r.message);
    // An empty suggestion in a row means it is not compared, not that the error must lack one.
    if (!r.suggestion.empty()) {
      EXPECT_EQ(s.error().Suggestion, r.suggestion);
    }
  }
}

}  // namespace
}  // namespace morvith::lint
