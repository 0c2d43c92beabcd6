// The instruction record and the plain per-instruction list of source positions. An instruction
// is 8 bytes (opcode and signed 32-bit operand); its source position is kept apart (compiled
// functions hold a PositionTable) so that the run loop touches only the instructions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytecode/opcode.h"
#include "syntax/token.h"

namespace morvith::bytecode {

using syntax::Position;

struct Instruction {
  constexpr Instruction(Opcode op = Opcode::kLoadConst, int32_t operand = 0) noexcept
      : Op(op), Operand(operand) {}

  Opcode Op;
  // The machine's cache of a field access in a function's run form: the struct layout last
  // seen at this site and its slot for the field (see value::Struct::LayoutId); of a struct
  // literal, the layout it built last. Always 0 in compiled code; the compiler, the optimizer
  // and the disassembler ignore them.
  uint8_t CacheSlot = 0;
  uint16_t CacheLayout = 0;
  int32_t Operand;

  // The opcode's name alone when the operand is 0, else "NAME operand" ("JUMP -4").
  std::string String() const;
  bool operator==(const Instruction&) const = default;
};

static_assert(sizeof(Instruction) == 8);

using Instructions = std::vector<Instruction>;

// Instruction index to source position, for one instruction list: entry i is the position of
// instruction i. The optimizer rewrites this form; compiled code keeps a PositionTable.
using SourceMap = std::vector<Position>;

// The jump target of a relative jump at `index`.
constexpr int64_t JumpTarget(int64_t index, int32_t operand) { return index + operand + 1; }

}  // namespace morvith::bytecode
