// Running a command-line tool from a test, for results checked against an outside program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace morvith::stdlib::test_support {

// Runs `command` through the shell with `input` on its standard input; its standard output.
inline std::string Pipe(const std::string& command, const std::string& input) {
  char path[] = "/tmp/morvith-pipe-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  std::ofstream(path, std::ios::binary) << input;
  std::string out;
  if (FILE* p = popen((command + " < " + path + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  close(fd);
  std::remove(path);
  return out;
}

}  // namespace morvith::stdlib::test_support
