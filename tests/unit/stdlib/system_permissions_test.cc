// Refused accesses in the os and file modules. Root passes every permission check, so under
// root the test runs itself again as an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "module_test_support.h"
#include "stdlib/modules/file/file.h"
#include "stdlib/modules/os/os.h"
#include "system_test_support.h"
#include "unit/rerun_support.h"

namespace morvith::stdlib::modules {
namespace {

using namespace test_support;

Value Os(std::string_view fn, std::vector<Value> args) {
  return CallModule<os::Module>(fn, std::move(args));
}
Value File(std::string_view fn, std::vector<Value> args) {
  return CallModule<file::Module>(fn, std::move(args));
}

// True when every user may pass through each folder of the path.
bool ReachableByAll(const std::filesystem::path& dir) {
  for (std::filesystem::path p = dir;; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.parent_path()) return true;
  }
}

// Under root, runs this test in a child process as the user nobody and says so. The test
// binary is copied where that user may run it (the build tree may sit in a private directory),
// and the child gets a temporary directory of its own: the one this process was given may be
// closed to that user.
bool RanUnprivileged() {
  if (::geteuid() != 0 || morvith::test_support::InRerun()) return false;
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path();
  if (!ReachableByAll(base)) base = "/tmp";
  std::string dir = (base / "morvith-unprivileged-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed in " << base;
    return true;
  }
  fs::copy_file("/proc/self/exe", dir + "/test");
  const auto readRun = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir, readRun);
  fs::permissions(dir + "/test", readRun);
  fs::create_directory(dir + "/tmp");
  if (::chown((dir + "/tmp").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown failed";
  morvith::test_support::RerunThisTest(
      "TMPDIR=" + dir + "/tmp setpriv --reuid=65534 --regid=65534 --clear-groups", dir + "/test");
  fs::remove_all(dir);
  return true;
}

class PermissionDeniedTest : public ScratchDir {};

TEST_F(PermissionDeniedTest, FailuresCarryTheReason) {
  if (RanUnprivileged()) return;
  Put("locked/inner", "x");
  Put("secret", "s");
  Put("ro", "r");
  Put("tree/ok");
  std::filesystem::create_directory("tree/closed");
  ::chmod("locked", 0);
  ::chmod("tree/closed", 0);
  ::chmod("secret", 0);
  ::chmod("ro", 0444);
  std::vector<Row> osRows = {
      {"ReadDir",
       {S("locked")},
       "(None, !failed to read directory: open locked: permission denied)"},
      {"ReadFile", {S("secret")}, "(None, !failed to read file: open secret: permission denied)"},
      {"WriteFile", {S("ro"), S("x")}, "(None, !failed to write file: open ro: permission denied)"},
      {"Chdir",
       {S("locked")},
       "(None, !failed to change directory: chdir locked: permission denied)"},
      // Something is there, even if it cannot be looked at.
      {"Exists", {S("locked/inner")}, "(true, None)"},
      {"Remove", {S("ro")}, "(None, None)"},
  };
  ExpectRows(osRows, Os, Show);
  std::vector<Row> fileRows = {
      {"Read", {S("secret")}, "(None, !failed to read file: open secret: permission denied)"},
      {"Open",
       {S("secret"), S("r")},
       "(None, !failed to open file: open secret: permission denied)"},
      {"Exists",
       {S("locked/inner")},
       "(None, !error checking existence: stat locked/inner: permission denied)"},
      {"IsFile",
       {S("locked/inner")},
       "(None, !error checking file: stat locked/inner: permission denied)"},
      {"Walk", {S("tree")}, "(None, !failed to walk: open tree/closed: permission denied)"},
      {"GetAllFiles",
       {S("tree"), B(true), S(""), B(false)},
       "(None, !failed to read directory 'tree/closed': open tree/closed: permission denied)"},
      {"RemoveAll", {S("locked")}, "(None, !failed to remove: openfdat locked: permission denied)"},
  };
  ExpectRows(fileRows, File, Show);
  ::chmod("locked", 0700);
  ::chmod("tree/closed", 0700);
}

}  // namespace
}  // namespace morvith::stdlib::modules
