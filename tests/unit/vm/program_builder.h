// Builds bytecode by hand for machine tests: one code unit, functions with positions on line
// (index + 1) of "t.mrv", and a module around the top-level code.
#pragma once

#include <string>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "syntax/token.h"
#include "vm/virtual_machine.h"

namespace morvith::vm::testing {

using bytecode::Instruction;
using bytecode::Opcode;
using value::Value;

struct Op {
  Opcode op;
  int32_t operand = 0;
};

class ProgramBuilder {
 public:
  ProgramBuilder() : unit_(value::MakeRef<bytecode::CodeUnit>()) {}

  int32_t Const(Value v) {
    unit_->Constants.push_back(std::move(v));
    return static_cast<int32_t>(unit_->Constants.size() - 1);
  }
  int32_t Str(std::string_view s) { return Const(value::MakeString(s)); }
  int32_t Int(int64_t i) { return Const(Value::Integer(i)); }
  int32_t Name(std::string_view n) {
    for (size_t i = 0; i < unit_->Names.size(); ++i) {
      if (unit_->Names[i] == n) return static_cast<int32_t>(i);
    }
    unit_->Names.emplace_back(n);
    return static_cast<int32_t>(unit_->Names.size() - 1);
  }

  value::Ref<bytecode::CompiledFunction> Function(std::string name, int64_t params,
                                                  int64_t locals, std::vector<Op> code) {
    auto fn = value::MakeRef<bytecode::CompiledFunction>();
    fn->name = std::move(name);
    fn->paramCount = params;
    fn->localCount = locals;
    fn->unit = unit_;
    Fill(*fn, code);
    return fn;
  }
  // Adds fn to the constant pool and returns its index.
  int32_t FunctionConst(value::Ref<bytecode::CompiledFunction> fn) { return Const(Value(fn)); }

  bytecode::BytecodeModule Module(std::vector<Op> code) {
    auto main = Function("main", 0, 0, std::move(code));
    return bytecode::NewBytecodeModule(unit_, {main}, main, main->sourceMap, {});
  }

  const value::Ref<bytecode::CodeUnit>& unit() const { return unit_; }

 private:
  static void Fill(bytecode::CompiledFunction& fn, const std::vector<Op>& code) {
    syntax::FileName file = syntax::InternFilename("t.mrv");
    bytecode::SourceMap positions;
    for (size_t i = 0; i < code.size(); ++i) {
      fn.instructions.push_back(Instruction{code[i].op, code[i].operand});
      positions.push_back(syntax::Position{static_cast<int>(i + 1), 1, file});
    }
    fn.sourceMap = bytecode::PositionTable(positions);
  }
  value::Ref<bytecode::CodeUnit> unit_;
};

// Runs a module on a fresh machine: the result's printed form, or the error text.
inline std::string RunModule(const bytecode::BytecodeModule& module,
                             VirtualMachine* machine = nullptr) {
  std::unique_ptr<VirtualMachine> own;
  if (!machine) {
    own = NewVirtualMachine();
    machine = own.get();
  }
  if (auto r = machine->LoadModule(module, "t.mrv"); !r) return "load: " + r.error();
  auto r = machine->Run();
  if (!r) return r.error();
  return r->Inspect();
}

// Runs `code` as top-level code on a package-load machine (which keeps the value the code leaves
// on the stack as the result): its printed form, or the error text.
inline std::string Eval(ProgramBuilder& b, std::vector<Op> code, VirtualMachine* vm = nullptr) {
  std::unique_ptr<VirtualMachine> own;
  if (!vm) {
    own = NewVirtualMachine();
    vm = own.get();
  }
  vm->SetPackageLoad(true);
  return RunModule(b.Module(std::move(code)), vm);
}

}  // namespace morvith::vm::testing
