// The names a user module exports to the checker: its capitalised top-level declarations.
#include "check/type_checker.h"

namespace morvith::check {

namespace {

bool isExportedName(std::string_view name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

// The type of an exported variable is told by the kind of its value alone.
ObjectType exportedValueType(const syntax::Expression* value) {
  if (value == nullptr) return "any";
  using syntax::NodeKind;
  switch (value->Kind()) {
    case NodeKind::kArrowFunction:
      return "function";
    case NodeKind::kArrayLiteral:
      return "array";
    case NodeKind::kFloatLiteral:
      return "float64";
    case NodeKind::kIntegerLiteral:
      return "int";
    case NodeKind::kStringLiteral:
      return "string";
    case NodeKind::kBooleanLiteral:
      return "bool";
    case NodeKind::kMapLiteral:
      return "map";
    default:
      return "any";
  }
}

}  // namespace

std::vector<std::pair<std::string, ObjectType>> moduleExports(const syntax::Program& program) {
  std::vector<std::pair<std::string, ObjectType>> exports;
  auto add = [&](const std::unique_ptr<syntax::Identifier>& name, ObjectType type) {
    if (name && isExportedName(name->Value)) exports.emplace_back(name->Value, std::move(type));
  };
  for (const auto& statement : program.Statements) {
    const syntax::Statement* s = statement.get();
    if (const auto* fn = syntax::As<syntax::FunctionStatement>(s)) {
      add(fn->Name, "function");
    } else if (const auto* var = syntax::As<syntax::VarStatement>(s)) {
      add(var->Name, exportedValueType(var->Value.get()));
    } else if (const auto* c = syntax::As<syntax::ConstStatement>(s)) {
      add(c->Name, exportedValueType(c->Value.get()));
    } else if (const auto* assign = syntax::As<syntax::AssignStatement>(s)) {
      // A top-level assignment makes a package global as well, which the machine exports.
      add(assign->Name, exportedValueType(assign->Value.get()));
    } else if (const auto* multi = syntax::As<syntax::MultipleAssignStatement>(s)) {
      for (const auto& name : multi->Names) add(name, "any");
    }
  }
  return exports;
}

}  // namespace morvith::check
