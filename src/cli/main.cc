// Entry point of the morvith console program.
#include <functional>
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
  // expressions nest, so the whole run gets a large stack, and ends the process from there.
  std::function<int()> run = [&]() -> int {
    int result;
    {
      morvith::value::MainScriptThreadScope mainThread;
      result = morvith::base::CatchOutOfMemory([&] { return morvith::cli::RunMain(args); });
    }
    morvith::base::Exit(result);
  };
  // The run goes on in this thread, on a stack of its own: starting a thread costs a short run
  // more than the rest of its start-up. Where that cannot be, the run goes on in a thread of its
  // own, and the first thread, idle meanwhile, watches for terminating signals.
  int status = 0;
  if (!morvith::base::RunOnOwnLargeStack(run, status)) {
    status = morvith::base::RunWithLargeStack(run, morvith::base::WatchTerminatingSignals,
                                              morvith::base::StartSignalWatcher);
  }
  morvith::base::Exit(status);
}
