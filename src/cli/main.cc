// Entry point of the morvith console program.
#include <string>
#include <vector>

#include "base/malloc_tuning.h"
#include "base/out_of_memory.h"
#include "base/stack_guard.h"
#include "base/stdio.h"
#include "cli/app.h"
#include "value/gc.h"

int main(int argc, char** argv) {
  morvith::base::TuneMalloc();
  morvith::base::ReserveStandardDescriptors();
  morvith::base::IgnoreSigpipe();
  morvith::base::FlushOnTerminatingSignals();
  std::vector<std::string> args(argv, argv + argc);
  // Parsing, checking, compiling and the tree-walking engine recurse as deep as the script's
  // expressions nest, so the whole run gets a large stack, and ends the process from there. The
  // first thread, idle meanwhile, watches for terminating signals (no thread is started for it).
  int status = morvith::base::RunWithLargeStack(
      [&]() -> int {
        int result;
        {
          morvith::value::MainScriptThreadScope mainThread;
          result =
              morvith::base::CatchOutOfMemory([&] { return morvith::cli::RunMain(args); });
        }
        morvith::base::Exit(result);
      },
      morvith::base::WatchTerminatingSignals, morvith::base::StartSignalWatcher);
  morvith::base::Exit(status);
}
