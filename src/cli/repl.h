// The interactive shell: reads blocks at a prompt, checks and evaluates them with the
// tree-walking interpreter in one environment that lives from block to block, echoes results
// and reports failures without ending the session.
#pragma once

namespace morvith::cli {

// Runs the shell on standard input and output until "exit", ":quit", ":q" or the end of the
// input.
void StartRepl();

}  // namespace morvith::cli
