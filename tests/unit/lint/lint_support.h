// Shared helpers of the linter tests: a scratch directory that is the working directory for the
// test's duration, file writers, and rule runners.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lint/config.h"
#include "lint/lint_error.h"
#include "lint/rule.h"

namespace morvith::lint::testing_support {

// Makes a fresh directory, enters it, and leaves (and removes it) afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = ::testing::TempDir() + "/lint_XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
    char buf[4096];
    previous_ = ::getcwd(buf, sizeof buf);
    EXPECT_EQ(::chdir(path_.c_str()), 0);
    // Later lookups of the working directory must see the scratch directory.
    ::setenv("PWD", path_.c_str(), 1);
  }
  ~ScratchDir() {
    EXPECT_EQ(::chdir(previous_.c_str()), 0);
    ::setenv("PWD", previous_.c_str(), 1);
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Writes a file relative to the working directory, making its parents.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one built-in rule (by id) over a text with the built-in configuration.
inline std::vector<Issue> RunRule(std::string_view id, const std::string& text,
                                  std::shared_ptr<const Config> config = getFallbackConfig()) {
  for (auto& rule : MakeBuiltinRules(config)) {
    if (rule->Name() != id) continue;
    auto found = rule->Check(text, "t.mrv");
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::vector<Issue>{};
  }
  ADD_FAILURE() << "no rule " << id;
  return {};
}

// "line:column message" of each issue, for compact comparisons.
inline std::vector<std::string> Brief(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) {
    out.push_back(std::to_string(i.Line) + ":" + std::to_string(i.Column) + " " + i.Message);
  }
  return out;
}

}  // namespace morvith::lint::testing_support
