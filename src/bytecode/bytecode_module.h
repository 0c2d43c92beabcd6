// What the compiler hands to the virtual machine: compiled functions, the constant pool and
// global names of one compiled unit, and the module record around them. Modules live in memory
// only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytecode/instruction.h"
#include "bytecode/position_table.h"
#include "value/object.h"
#include "value/value.h"

namespace morvith::bytecode {

// Regular, Init or Main, from a function statement's name.
enum class FunctionType : int32_t { kRegular = 0, kInit = 1, kMain = 2 };

// "Regular", "Init", "Main", or "Unknown" for any other number.
std::string_view FunctionTypeName(FunctionType type);

// The constant pool and the global names of one compilation. Every function compiled in it
// refers to these tables, so a function carried into another machine (an exported package
// function, a closure returned from a package) still resolves its operands against its own
// unit. The unit and its function constants refer to each other; the pair lives as long as any
// function of the unit does (and, being a cycle, until the process ends).
class CodeUnit : public value::RefCounted {
 public:
  std::vector<value::Value> Constants;
  std::vector<std::string> Names;
  // The global name space of the machine that loaded the unit (set once, before the unit's code
  // runs): the names its functions mention resolve there, wherever they are called from.
  std::weak_ptr<void> home;
};

// The form of a function's code that the virtual machine runs: the same instructions at the same
// indices (so jump targets, source positions and instruction counts are those of the compiled
// code), with some opcodes replaced by the machine's own that do the work of a run of
// instructions at once, and compiler-internal variables moved into frame slots. Made by the
// machine when it installs the code; nothing else reads it.
class CompiledFunction;

// What a machine's frame record holds of the function it runs, in the record's own order (the
// record begins with it), so that a call entering a record copies it in one piece.
struct FrameHead {
  const CompiledFunction* fn = nullptr;
  // fn when a borrowed call entered the record (fn is then a code unit's, living as long as
  // the process) and code, end and slots are still fn's; null otherwise.
  const CompiledFunction* entered = nullptr;
  const Instruction* code = nullptr;  // fn's run form, or its instructions
  const Instruction* end = nullptr;   // one past code's last instruction
  int64_t slots = 0;                  // local slots of the frame
};

struct RunForm {
  Instructions code;
  int64_t frameSlots = 0;  // local slots plus one per compiler-internal variable
  // The function itself when its frame has few slots beyond its parameters (the machine may
  // then enter a frame record it left again as it stands); null otherwise.
  const CompiledFunction* reentrant = nullptr;
  // The head of a frame record entered by a borrowed call: fn, reentrant as `entered`, code,
  // the end mark (which is not the function's) as `end`, frameSlots.
  FrameHead head;
};

class CompiledFunction final : public value::Object {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kCompiledFunction;
  CompiledFunction() noexcept : Object(value::ObjectKind::kCompiledFunction) {}
  ~CompiledFunction() override { delete runForm.load(std::memory_order_relaxed); }

  std::string_view Type() const override { return "COMPILED_FUNCTION"; }
  // "<function name>"
  void InspectTo(std::string& out) const override;

  Instructions instructions;
  int64_t localCount = 0;  // frame slots, parameters included
  int64_t paramCount = 0;
  // Bit i set: parameter i is declared float64 (below 64). A hint for the machine's choice of
  // instruction forms, never a guarantee: a caller may still pass other values.
  uint64_t floatParams = 0;
  int64_t numFree = 0;  // == capturedLocalIndices.size()
  // Per free variable: >= 0 a local slot of the enclosing frame; < 0 the complement (~i) of the
  // enclosing closure's free index i.
  std::vector<int64_t> capturedLocalIndices;
  std::string name;
  PositionTable sourceMap;  // one position per instruction
  // Empty, or one entry per parameter: the parameterless function computing its default, or
  // null where the parameter has none.
  std::vector<value::Ref<CompiledFunction>> defaultValues;
  FunctionType functionType = FunctionType::kRegular;
  // Interned: every function of a unit names the same path.
  syntax::FileName modulePath;
  // The constants and names that this function's operands index.
  value::Ref<CodeUnit> unit;
  // Set once by the virtual machine (the first machine to install the code wins); null until
  // then, and the machine runs `instructions` as they are.
  mutable std::atomic<const RunForm*> runForm{nullptr};
};

struct ModuleMetadata {
  std::string SourceFile;  // set by the driver after compiling
  std::chrono::system_clock::time_point CompileTime;
  std::string MorvithVersion;
  std::vector<std::string> Optimizations;
};

struct BytecodeModule {
  uint32_t Version = 1;
  value::Ref<CodeUnit> Unit;                            // Constants and Names
  std::vector<value::Ref<CompiledFunction>> Functions;  // exactly the main function
  value::Ref<CompiledFunction> MainFunction;            // the top-level code, named "main"
  PositionTable SourceMap;  // the main function's source map (a copy of its sourceMap)
  ModuleMetadata Metadata;
  // Import alias (or module name) to the module name or relative path as written.
  std::map<std::string, std::string> ModuleImports;

  const std::vector<value::Value>& Constants() const { return Unit->Constants; }
  const std::vector<std::string>& Names() const { return Unit->Names; }
};

// A module with Version 1, a CompileTime of now, no optimizations and an empty SourceFile.
BytecodeModule NewBytecodeModule(value::Ref<CodeUnit> unit,
                                 std::vector<value::Ref<CompiledFunction>> functions,
                                 value::Ref<CompiledFunction> main, PositionTable sourceMap,
                                 std::map<std::string, std::string> moduleImports);

}  // namespace morvith::bytecode
