// Human-readable listings of compiled code, one instruction per line:
//   0003 LOAD_CONST 1 (42)
//   0004 JUMP_IF_FALSE 2 (-> 7)
// Constant operands show the constant, name operands the name, jumps their target.
#pragma once

#include <string>

#include "bytecode/bytecode_module.h"

namespace morvith::bytecode {

// The function's instructions, annotated from its own unit.
std::string Disassemble(const CompiledFunction& fn);

// The main function, then every compiled function of the unit (and their default-value
// functions) in constant-pool order, each under a "== <function name> ==" header.
std::string DisassembleModule(const BytecodeModule& module);

}  // namespace morvith::bytecode
