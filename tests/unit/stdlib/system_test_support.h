// A scratch directory for the tests of the os, file and path modules: made fresh under the
// temporary directory, made the working directory for the test, and removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace morvith::stdlib::test_support {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = std::filesystem::temp_directory_path().string() + "/morvith-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes a file below the scratch directory, making its parents.
  static void Put(const std::string& rel, const std::string& data = "") {
    std::filesystem::path p(rel);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string Get(const std::string& rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

}  // namespace morvith::stdlib::test_support
