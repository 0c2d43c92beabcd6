// Test helpers: parse a source text and describe findings compactly.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "check/type_checker.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::check::testing {

inline std::unique_ptr<syntax::Program> parseSource(const std::string& source,
                                                    std::string_view filename = "t.mrv") {
  syntax::Lexer lexer(source, syntax::InternFilename(filename));
  syntax::Parser parser(lexer);
  auto program = parser.ParseProgram();
  EXPECT_TRUE(parser.Errors().empty()) << source << "\n"
                                       << ::testing::PrintToString(parser.Errors());
  return program;
}

// "line:col message [expected|actual] {suggestion}", leaving out empty parts.
inline std::string describe(const TypeError& e) {
  std::string out =
      std::to_string(e.Position.Line) + ":" + std::to_string(e.Position.Column) + " " + e.Message;
  if (!e.Expected.empty() || !e.Actual.empty()) out += " [" + e.Expected + "|" + e.Actual + "]";
  if (!e.Suggestion.empty()) out += " {" + e.Suggestion + "}";
  return out;
}

inline std::vector<std::string> describeAll(const std::vector<TypeError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(describe(e));
  return out;
}

struct CheckCase {
  std::string source;
  std::vector<std::string> findings;
  bool entryScript = false;
};

// Checks `source` under a "package main" header line, so findings start on line 2.
inline std::vector<std::string> checkSource(const std::string& source, bool entryScript = false) {
  auto program = parseSource("package main\n" + source);
  TypeChecker checker = NewTypeChecker();
  if (entryScript) checker.SetAsEntryScript();
  return describeAll(checker.CheckProgram(*program));
}

inline void runCases(const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(checkSource(c.source, c.entryScript), c.findings) << c.source;
  }
}

// A fresh temporary directory for each test, removed after it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvith-check-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes `text` to `relative` below the directory, making the folders on the way.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;
};

}  // namespace morvith::check::testing
