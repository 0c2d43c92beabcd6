// Instruction listings.
#include "bytecode/disassembler.h"

#include <fmt/format.h>

namespace morvith::bytecode {

namespace {

// Renders instructions as text, with the opcode's operand kind deciding what annotation follows
// the number. A module listing passes each function through appendFunction, which writes the
// header and calls Disassemble, and constants are worded by describeConstant. Strings appear
// between quotes exactly as stored, without escapes.
std::string describeConstant(const value::Value& v) {
  if (const auto* s = v.as<value::String>()) {
    std::string out = "\"";
    out += s->view();
    out += '"';
    return out;
  }
  return v.Inspect();
}

void appendFunction(std::string& out, const CompiledFunction& fn) {
  out += "== ";
  out += fn.Inspect();
  out += " ==\n";
  out += Disassemble(fn);
}

}  // namespace

std::string Disassemble(const CompiledFunction& fn) {
  std::string out;
  const CodeUnit* unit = fn.unit.get();
  for (size_t i = 0; i < fn.instructions.size(); ++i) {
    const Instruction& in = fn.instructions[i];
    const OpcodeInfo& info = Info(in.Op);
    out += fmt::format("{:04d} {}", i, std::string_view(info.name));
    // An opcode that takes an operand shows it even when it is 0; one that takes none shows a
    // number only if it is nonzero.
    if (info.operand != OperandKind::kNone || in.Operand != 0)
      out += fmt::format(" {}", in.Operand);
    switch (info.operand) {
      case OperandKind::kConstant:
        // Without a unit, or with an index outside the table, the line keeps just the bare number.
        if (unit != nullptr && in.Operand >= 0 &&
            static_cast<size_t>(in.Operand) < unit->Constants.size())
          out += " (" + describeConstant(unit->Constants[static_cast<size_t>(in.Operand)]) + ")";
        break;
      case OperandKind::kName:
        if (unit != nullptr && in.Operand >= 0 &&
            static_cast<size_t>(in.Operand) < unit->Names.size())
          out += " (" + unit->Names[static_cast<size_t>(in.Operand)] + ")";
        break;
      case OperandKind::kJump:
        // Jumps count from the following instruction: operand -4 at index 9 gives 9 - 4 + 1 = 6.
        out += fmt::format(" (-> {})", JumpTarget(static_cast<int64_t>(i), in.Operand));
        break;
      default:
        break;
    }
    out += '\n';
  }
  return out;
}

std::string DisassembleModule(const BytecodeModule& module) {
  std::string out;
  if (module.MainFunction) appendFunction(out, *module.MainFunction);
  if (!module.Unit) return out;
  for (const value::Value& c : module.Unit->Constants) {
    const auto* fn = c.as<CompiledFunction>();
    if (fn == nullptr) continue;
    // Default-value functions are listed before the function that owns them, and null entries are
    // skipped.
    for (const auto& d : fn->defaultValues)
      if (d) appendFunction(out, *d);
    appendFunction(out, *fn);
  }
  return out;
}

}  // namespace morvith::bytecode
