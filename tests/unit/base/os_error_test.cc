/*
 * Checks the text given for errno values and the three forms that wrap it: PathError puts an
 * operation and a path before the reason, LinkError an operation and two paths, SyscallError a
 * call name alone.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvith::base {
namespace {

TEST(OsError, ReasonTexts) {
  struct Row {
    int err;
    const char* want;
  };
  // The literal numbers are those of Linux. Values without a text, whether zero, negative, a gap
  // such as 41 or a large one such as 1000, fall back to "errno" and the number.
  const Row rows[] = {
      {0, "errno 0"},
      {1, "operation not permitted"},
      {2, "no such file or directory"},
      {13, "permission denied"},
      {17, "file exists"},
      {20, "not a directory"},
      {21, "is a directory"},
      {39, "directory not empty"},
      {32, "broken pipe"},
      {11, "resource temporarily unavailable"},
      {18, "invalid cross-device link"},
      {41, "errno 41"},
      {116, "stale NFS file handle"},
      {133, "errno 133"},
      {1000, "errno 1000"},
      {-1, "errno -1"},
  };
  for (const Row& r : rows) EXPECT_EQ(OsErrorText(r.err), r.want) << r.err;
  // The table is indexed by the host's errno values.
  EXPECT_EQ(OsErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(OsErrorText(ENOTEMPTY), "directory not empty");
}

TEST(OsError, WrappedForms) {
  EXPECT_EQ(PathError("open", "x.txt", ENOENT), "open x.txt: no such file or directory");
  EXPECT_EQ(LinkError("rename", "a", "b", EXDEV), "rename a b: invalid cross-device link");
  EXPECT_EQ(SyscallError("pipe", EMFILE), "pipe: too many open files");
}

}  // namespace
}  // namespace morvith::base
