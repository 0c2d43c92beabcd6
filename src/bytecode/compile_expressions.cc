// Names, operators, calls, literals of composite values, indexing, slicing and type statements.
#include <fmt/format.h>

#include <algorithm>

#include "bytecode/compiler.h"
#include "bytecode/compiler_util.h"

namespace morvith::bytecode {

namespace {

// Compiles expression nodes and type statements into instructions for a stack machine. Each method
// emits the code of its operands first, in the order the machine expects them, and then one
// instruction that combines them, whose operand is a value count or a constant pool index where it
// needs one. Names and missing parts travel as pool constants. Infix and prefix operators may
// instead be folded to a single constant when optimization is on.
std::optional<Opcode> infixOpcode(std::string_view op) {
  static const std::pair<std::string_view, Opcode> kTable[] = {
      {"+", Opcode::kAdd},        {"-", Opcode::kSub},         {"*", Opcode::kMul},
      {"/", Opcode::kDiv},        {"%", Opcode::kMod},         {"**", Opcode::kPow},
      {"</", Opcode::kFloorDiv},  {"and", Opcode::kAnd},       {"or", Opcode::kOr},
      {"&", Opcode::kBitAnd},     {"|", Opcode::kBitOr},       {"^", Opcode::kBitXor},
      {"<<", Opcode::kLeftShift}, {">>", Opcode::kRightShift}, {"==", Opcode::kEq},
      {"!=", Opcode::kNeq},       {"<", Opcode::kLt},          {">", Opcode::kGt},
      {"<=", Opcode::kLte},       {">=", Opcode::kGte},
  };
  for (const auto& [text, code] : kTable)
    if (text == op) return code;
  return std::nullopt;
}

}  // namespace

Status BytecodeCompiler::compileIdentifier(const syntax::Identifier* e) {
  // Marking comes before the check, so an import still counts as used when the check rejects this
  // way of naming it.
  markImportUsed(e->Value);
  MORVITH_TRY(checkQualifiedAccessRequired(e->Value, e->Pos()), "");
  emitLoad(e->Value, e->Pos());
  return {};
}

Status BytecodeCompiler::compileInfixExpression(const syntax::InfixExpression* e) {
  // Branches off first because the right side of a dot is a field name, not an expression to
  // evaluate, and infixOpcode has no entry for it.
  if (e->Operator == ".") return compileDotExpression(e);
  if (optLevel_ >= 1 && constantFolder_.enabled) {
    // A folded result replaces both operands and the operator with one constant load. Without a
    // result the ordinary path below emits everything.
    if (std::optional<value::Value> folded = constantFolder_.foldExpression(e)) {
      emitConstant(*folded, e->Pos());
      return {};
    }
  }
  MORVITH_TRY(compileExpression(e->Left.get()), "failed to compile left operand: ");
  MORVITH_TRY(compileExpression(e->Right.get()), "failed to compile right operand: ");
  // "and" and "or" come through here like arithmetic: both operands have been compiled by now, and
  // no jump is emitted to skip the right one.
  std::optional<Opcode> op = infixOpcode(e->Operator);
  if (!op) return Fail("unsupported infix operator: " + std::string(e->Operator));
  emit(*op, e->Pos());
  return {};
}

Status BytecodeCompiler::compileDotExpression(const syntax::InfixExpression* e) {
  if (const auto* id = syntax::As<syntax::Identifier>(e->Left.get())) markImportUsed(id->Value);
  MORVITH_TRY(compileExpression(e->Left.get()), "failed to compile dot left side: ");
  const auto* field = syntax::As<syntax::Identifier>(e->Right.get());
  if (field == nullptr) return Fail("dot operator right side must be an identifier");
  // The field name becomes a string constant and its pool index the operand, so a variable of the
  // same name is never loaded.
  emit(Opcode::kFieldGet, pool_.addString(field->Value), e->Pos());
  return {};
}

Status BytecodeCompiler::compilePrefixExpression(const syntax::PrefixExpression* e) {
  if (optLevel_ >= 1 && constantFolder_.enabled) {
    if (std::optional<value::Value> folded = constantFolder_.foldExpression(e)) {
      emitConstant(*folded, e->Pos());
      return {};
    }
  }
  MORVITH_TRY(compileExpression(e->Right.get()), "failed to compile prefix operand: ");
  Opcode op;
  if (e->Operator == "-")
    op = Opcode::kNeg;
  else if (e->Operator == "not")
    op = Opcode::kNot;
  else if (e->Operator == "~")
    op = Opcode::kBitNot;
  else
    return Fail("unsupported prefix operator: " + std::string(e->Operator));
  emit(op, e->Pos());
  return {};
}

// The place of kDup decides which value is left as the result. With x at 5, x++ duplicates the 5
// before adding, leaving 5 and storing 6; ++x duplicates after adding, leaving 6 and storing 6.
// Only a plain identifier is accepted, since the result goes back through emitStore by name.
Status BytecodeCompiler::compileIncrementExpression(const syntax::IncrementExpression* e) {
  const auto* id = syntax::As<syntax::Identifier>(e->Operand.get());
  if (id == nullptr)
    return Fail("increment/decrement requires an identifier, got " + TypeNameOf(e->Operand.get()));
  const Position& pos = e->Pos();
  int32_t one = pool_.addInteger(1);
  const Opcode arith = e->IsIncrement ? Opcode::kAdd : Opcode::kSub;
  emitLoad(id->Value, pos);
  if (!e->IsPrefix) emit(Opcode::kDup, pos);
  emit(Opcode::kLoadConst, one, pos);
  emit(arith, pos);
  if (e->IsPrefix) emit(Opcode::kDup, pos);
  emitStore(id->Value, pos);
  return {};
}

// The callee is compiled before the arguments, which follow from left to right. f(a, b) gives the
// code of f, a and b, then kCall with operand 2.
Status BytecodeCompiler::compileCallExpression(const syntax::CallExpression* e) {
  MORVITH_TRY(compileExpression(e->Function.get()), "failed to compile function: ");
  for (const auto& a : e->Arguments)
    MORVITH_TRY(compileExpression(a.get()), "failed to compile argument: ");
  emit(Opcode::kCall, static_cast<int32_t>(e->Arguments.size()), e->Pos());
  return {};
}

Status BytecodeCompiler::compileArrayLiteral(const syntax::ArrayLiteral* e) {
  for (const auto& el : e->Elements)
    MORVITH_TRY(compileExpression(el.get()), "failed to compile array element: ");
  emit(Opcode::kBuildArray, static_cast<int32_t>(e->Elements.size()), e->Pos());
  return {};
}

// Emits the same code as an untyped array literal; only the elements reach the machine, not the
// declared type.
Status BytecodeCompiler::compileTypedArrayLiteral(const syntax::TypedArrayLiteral* e) {
  for (const auto& el : e->Elements)
    MORVITH_TRY(compileExpression(el.get()), "failed to compile typed array element: ");
  emit(Opcode::kBuildArray, static_cast<int32_t>(e->Elements.size()), e->Pos());
  return {};
}

// kSlice carries no count, so three values must always be present. A missing bound is filled with
// a null constant: s[1:] supplies s, 1 and null.
Status BytecodeCompiler::compileSliceExpression(const syntax::SliceExpression* e) {
  const Position& pos = e->Pos();
  MORVITH_TRY(compileExpression(e->Left.get()), "failed to compile slice sequence: ");
  if (e->Start)
    MORVITH_TRY(compileExpression(e->Start.get()), "failed to compile slice start: ");
  else
    emit(Opcode::kLoadConst, pool_.addNull(), pos);
  if (e->End)
    MORVITH_TRY(compileExpression(e->End.get()), "failed to compile slice end: ");
  else
    emit(Opcode::kLoadConst, pool_.addNull(), pos);
  emit(Opcode::kSlice, pos);
  return {};
}

Status BytecodeCompiler::compileMapLiteral(const syntax::MapLiteral* e) {
  for (const auto& [key, val] : e->Pairs) {
    MORVITH_TRY(compileExpression(key.get()), "failed to compile map key: ");
    MORVITH_TRY(compileExpression(val.get()), "failed to compile map value: ");
  }
  // The operand counts pairs, not values: two pairs put four values on the stack and give operand
  // 2.
  emit(Opcode::kBuildMap, static_cast<int32_t>(e->Pairs.size()), e->Pos());
  return {};
}

Status BytecodeCompiler::compileStructLiteral(const syntax::StructLiteral* e) {
  const Position& pos = e->Pos();
  std::string typeName = e->Type ? e->Type->Value : std::string();
  // A type from a package is named with its qualifier, in the form "pkg.Type".
  if (e->Package) typeName = e->Package->Value + "." + typeName;
  emit(Opcode::kLoadConst, pool_.addString(typeName), pos);
  // Pointers are sorted instead of the fields, because the node is const and its expressions are
  // uniquely owned.
  std::vector<const std::pair<std::string, std::unique_ptr<syntax::Expression>>*> fields;
  fields.reserve(e->Fields.size());
  for (const auto& f : e->Fields) fields.push_back(&f);
  // Field values are evaluated in name order, not as written: for fields b and a, the code of a
  // runs first. The stable sort keeps repeated names in their written order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* f : fields) {
    emit(Opcode::kLoadConst, pool_.addString(f->first), pos);
    // The status is handled by hand because the message includes the field's name.
    Status st = compileExpression(f->second.get());
    if (!st)
      return Fail(fmt::format("failed to compile struct field {}: {}", f->first, st.error()));
  }
  emit(Opcode::kBuildStruct, static_cast<int32_t>(fields.size()), pos);
  return {};
}

Status BytecodeCompiler::compileIndexExpression(const syntax::IndexExpression* e) {
  MORVITH_TRY(compileExpression(e->Left.get()), "failed to compile index left: ");
  MORVITH_TRY(compileExpression(e->Index.get()), "failed to compile index: ");
  emit(Opcode::kIndexGet, e->Pos());
  return {};
}

Status BytecodeCompiler::compileTypeStatement(const syntax::TypeStatement* s) {
  const auto* st = syntax::As<syntax::StructType>(s->Type.get());
  // Only struct types need registering at run time; any other type statement succeeds without
  // emitting code.
  if (st == nullptr) return {};
  const Position& pos = s->Pos();
  emit(Opcode::kLoadConst, pool_.addString(s->Name ? s->Name->Value : std::string()), pos);
  // Fields keep their declared order here, unlike in a struct literal. Two fields give five
  // constants, the type name and two name and type pairs, with operand 2. A missing name becomes
  // an empty string, so the number of constants still agrees with the operand.
  for (const auto& f : st->Fields) {
    emit(Opcode::kLoadConst, pool_.addString(f && f->Name ? f->Name->Value : std::string()), pos);
    emit(Opcode::kLoadConst, pool_.addString(syntax::SafeString(f ? f->Type.get() : nullptr)), pos);
  }
  emit(Opcode::kRegisterStructType, static_cast<int32_t>(st->Fields.size()), pos);
  return {};
}

}  // namespace morvith::bytecode
