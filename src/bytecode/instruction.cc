// Printed forms of instructions.
#include "bytecode/instruction.h"

namespace morvith::bytecode {

std::string Instruction::String() const {
  std::string out(OpcodeName(Op));
  if (Operand != 0) {
    out += ' ';
    out += std::to_string(Operand);
  }
  return out;
}

}  // namespace morvith::bytecode
