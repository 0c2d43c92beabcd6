// Compiled functions and the module record.
#include "bytecode/bytecode_module.h"

#include <utility>

namespace morvith::bytecode {

// Gives function kinds and compiled functions their display text and assembles the module record
// from finished parts.
std::string_view FunctionTypeName(FunctionType type) {
  switch (type) {
    case FunctionType::kRegular:
      return "Regular";
    case FunctionType::kInit:
      return "Init";
    case FunctionType::kMain:
      return "Main";
  }
  // Reached for a number that matches no enumerator, which a cast to FunctionType can produce.
  return "Unknown";
}

void CompiledFunction::InspectTo(std::string& out) const {
  out += "<function ";
  out += name;
  out += '>';
}

// Parameters are taken by value and moved into the record, so a caller that passes temporaries
// avoids copying the vector and the maps.
BytecodeModule NewBytecodeModule(value::Ref<CodeUnit> unit,
                                 std::vector<value::Ref<CompiledFunction>> functions,
                                 value::Ref<CompiledFunction> main, PositionTable sourceMap,
                                 std::map<std::string, std::string> moduleImports) {
  BytecodeModule module;
  module.Version = 1;
  module.Unit = std::move(unit);
  module.Functions = std::move(functions);
  module.MainFunction = std::move(main);
  module.SourceMap = std::move(sourceMap);
  module.Metadata.CompileTime = std::chrono::system_clock::now();
  module.ModuleImports = std::move(moduleImports);
  return module;
}

}  // namespace morvith::bytecode
