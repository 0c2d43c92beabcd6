// Entry point of the morvith console program.
#include <string>
#include <vector>

#include "base/stdio.h"
#include "cli/app.h"
#include "stdlib/registry.h"

int main(int argc, char** argv) {
  morvith::base::ReserveStandardDescriptors();
  morvith::base::IgnoreSigpipe();
  morvith::base::FlushOnTerminatingSignals();
  morvith::stdlib::InitRegistry();
  std::vector<std::string> args(argv, argv + argc);
  int status = morvith::cli::RunMain(args);
  morvith::base::Exit(status);
}
