// Entry point of the morvith console program.
#include <cstdio>
#include <cstring>

#include "cli/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--version") || !std::strcmp(a, "-version") || !std::strcmp(a, "-v") ||
        !std::strcmp(a, "--v")) {
      std::printf("Morvith version %s\n", morvith::cli::kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "morvith: running scripts is not available in this build yet\n");
  return 1;
}
