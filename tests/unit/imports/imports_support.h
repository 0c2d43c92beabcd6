// A temporary directory per test, with helpers to write fixture files into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imports/module_manager.h"

namespace morvith::imports::testing {

// Gives each test its own root folder, from which all the helpers build their paths. A derived
// fixture that overrides SetUp or TearDown must call the base version, first in SetUp and last in
// TearDown.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a mutable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvith-imports-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // Read-only folders (as a module cache has) are opened up before removal.
  void TearDown() override { RemoveAll(root_.string()); }

  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::path p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string path(const std::string& relative = "") const {
    // Joining an empty path would add a trailing separator, so the root is returned directly.
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }
  bool exists(const std::string& relative) const {
    // Does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / relative));
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const std::string& file) {
    // Zeroed, so a file that cannot be examined reports mode 0.
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
  }

  std::filesystem::path root_;
};

}  // namespace morvith::imports::testing
