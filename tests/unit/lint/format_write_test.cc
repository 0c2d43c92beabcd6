/*
 * Checks how formatted text reaches the disk: exclusive backups, replacement through a temporary
 * file and a rename, clean-up of leftovers, and what survives a failure. Each test uses relative
 * names inside its own ScratchDir, so Names() shows what a call left behind. Failures are injected
 * by swapping the write or rename member of a FileOps, first for WriteFileAtomically and then
 * through MorvithFormatter. FailingWrite draws on the global gBudget, which must be set again
 * before each failing scenario.
 */
#include "lint/format_write.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "lint/engine.h"
#include "lint/formatter.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadText;
using testing_support::ScratchDir;
using testing_support::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits, so a regular file compares equal to a plain mode such as
  // 0640.
  return st.st_mode & 07777;
}

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A write that stops after a few bytes with a full disk.
size_t gBudget = 0;
ssize_t FailingWrite(int fd, const void* data, size_t size) {
  if (gBudget == 0) {
    errno = ENOSPC;
    return -1;
  }
  // With a budget of 5 and 1000 bytes to write, the first call is a short write of 5 and the next
  // fails with ENOSPC.
  size_t n = std::min(size, gBudget);
  gBudget -= n;
  return ::write(fd, data, n);
}
int FailingRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(FormatWrite, BackupsAreExclusiveAndKeepPermissionBits) {
  ScratchDir dir;
  WriteFile("a.mrv", "old\n");
  ::chmod("a.mrv", 0640);
  FileOps ops;
  auto first = CreateBackup("a.mrv", ops);
  WriteFile("a.mrv", "newer\n");
  auto second = CreateBackup("a.mrv", ops);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both backups are normally made within the same second, so the time stamp alone cannot keep
  // their names apart.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ReadText(*first), "old\n");
  EXPECT_EQ(ReadText(*second), "newer\n");
  EXPECT_EQ(ModeOf(*first), 0640u);
  EXPECT_TRUE(first->starts_with("a.mrv.backup."));
  // The time varies, so the length is compared: 13 characters of prefix and 15 of time stamp, 28
  // in all.
  EXPECT_EQ(first->size(), std::string("a.mrv.backup.20240101-120000").size());
  EXPECT_EQ(*CreateBackup("missing.mrv", ops), "");
}

TEST(FormatWrite, AtomicWriteKeepsModeAndLinks) {
  ScratchDir dir;
  WriteFile("a.mrv", "old\n");
  ::chmod("a.mrv", 0754);
  ::symlink("a.mrv", "link.mrv");
  FileOps ops;
  // Writing through the link must replace its target; a rename onto link.mrv itself would turn the
  // link into a regular file.
  ASSERT_TRUE(WriteFileAtomically("link.mrv", "new\n", ops).has_value());
  EXPECT_TRUE(fs::is_symlink("link.mrv"));
  EXPECT_EQ(ReadText("a.mrv"), "new\n");
  EXPECT_EQ(ModeOf("a.mrv"), 0754u);
  ASSERT_TRUE(WriteFileAtomically("sub/dir/new.mrv", "x", ops).has_value());
  EXPECT_EQ(ReadText("sub/dir/new.mrv"), "x");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.mrv", "link.mrv", "sub"}));
}

// Temporary files of runs that ended part-way go; those of a run still going, and files that
// only look similar, stay.
TEST(FormatWrite, StaleTemporaryFilesOfEndedRunsAreRemoved) {
  ScratchDir dir;
  WriteFile("a.mrv", "old\n");
  std::fflush(nullptr);  // the child must not print the framework's buffered output again
  // Once the child has exited and been reaped, its process id names no running process, which
  // marks its temporary file as stale.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string live = std::to_string(::getppid());
  // Just the first name qualifies for removal. The second carries the id of the running parent
  // process, the third has no numeric id, and the fourth lacks the leading dot.
  for (const std::string& name : std::vector<std::string>{
           ".a.mrv.morvith-format-" + std::to_string(dead) + "-aB3dEf",
           ".b.mrv.morvith-format-" + live + "-aB3dEf", ".a.mrv.morvith-format-x-aB3dEf",
           "a.mrv.morvith-format-" + std::to_string(dead) + "-aB3dEf"}) {
    WriteFile(name, "partial");
  }
  ASSERT_TRUE(WriteFileAtomically("a.mrv", "new\n", FileOps()).has_value());
  EXPECT_EQ(Names(),
            (std::vector<std::string>{".a.mrv.morvith-format-x-aB3dEf",
                                      ".b.mrv.morvith-format-" + live + "-aB3dEf", "a.mrv",
                                      "a.mrv.morvith-format-" + std::to_string(dead) + "-aB3dEf"}));
}

TEST(FormatWrite, AFailedWriteLeavesTheSourceIntact) {
  ScratchDir dir;
  const std::string original = "package main\nx := a+b\n";
  WriteFile("a.mrv", original);
  FileOps failing;
  failing.write = FailingWrite;
  gBudget = 5;
  auto w = WriteFileAtomically("a.mrv", std::string(1000, 'x'), failing);
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().find("no space left on device"), std::string::npos) << w.error();
  EXPECT_EQ(ReadText("a.mrv"), original);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mrv"});

  FileOps noRename;
  noRename.rename = FailingRename;
  EXPECT_FALSE(WriteFileAtomically("a.mrv", "y", noRename).has_value());
  EXPECT_EQ(ReadText("a.mrv"), original);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mrv"});

  // Through the formatter: the backup is made first; a failed write after it leaves both the
  // source and the backup.
  const FormattingConfig config = getFallbackConfig()->Formatting;
  MorvithFormatter formatter(&config);
  // With no budget the backup's first write fails, so the formatter must stop before touching the
  // source.
  gBudget = 0;
  formatter.setFileOps(failing);
  auto noBackup = formatter.WriteFormatted("a.mrv", "changed", false);
  ASSERT_FALSE(noBackup.has_value());
  EXPECT_EQ(noBackup.error().Message, "failed to create backup");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.mrv"});
  FileOps backupOnly;
  // The backup does not depend on rename, so it succeeds and the failure comes when the new
  // content should replace the source.
  backupOnly.rename = FailingRename;
  formatter.setFileOps(backupOnly);
  auto noWrite = formatter.WriteFormatted("a.mrv", "changed", false);
  ASSERT_FALSE(noWrite.has_value());
  EXPECT_EQ(noWrite.error().Message, "failed to write formatted content");
  EXPECT_EQ(ReadText("a.mrv"), original);
  EXPECT_EQ(Names().size(), 2u);  // the source and its backup
}

TEST(FormatWrite, TheEngineNeverWritesOutsideTheTree) {
  ScratchDir dir;
  const std::string messy = "package main\nx := a+b\n";
  WriteFile("outside.mrv", messy);
  WriteFile("tree/a.mrv", messy);
  ::symlink("../outside.mrv", "tree/link.mrv");
  LintEngine engine(getFallbackConfig());
  ::testing::internal::CaptureStderr();
  LintRun run = engine.LintTarget("tree", "", true, true, "");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.failure.has_value());
  // The link leads to a file above the tree, so its write is refused, while a.mrv is still
  // formatted in the same run.
  EXPECT_EQ(run.failure->Error(), "tree/link.mrv: failed to write formatted content");
  EXPECT_EQ(ReadText("outside.mrv"), messy);
  EXPECT_EQ(ReadText("tree/a.mrv"), "package main\n\nx := a + b\n");
}

}  // namespace
}  // namespace morvith::lint
