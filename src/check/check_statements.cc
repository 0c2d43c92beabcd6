// Statement checks: declarations, assignments, function bodies, returns and conditions.
#include <array>
#include <string_view>

#include "base/name_table.h"
#include "check/type_checker.h"

namespace morvith::check {

namespace {

// Checks statements by sending each one, by its kind, to a method that types its expressions
// through CheckExpression, binds the names it declares and reports mismatches, then carries on.
// Names live in a stack of scopes, so every PushScope needs its PopScope. Functions also keep
// functionStack_ and functionDepth_ in step, and the return check reads its expected types from
// the top of that stack. Before a function body is checked, the functions nested in it are bound,
// so that calls may come ahead of the declaration. lastTupleElemTypes_ carries tuple element types
// into the several-names assignment.
constexpr std::string_view kRecognisedList[] = {
    "any",    "int",    "int8",   "int16",   "int32",   "int64",   "uint",   "uint8",
    "uint16", "uint32", "uint64", "uintptr", "float32", "float64", "string", "bool"};
constexpr auto kRecognised = base::PackNames<kRecognisedList>();

// Written types that a several-names assignment keeps; any other written type becomes "any".
bool isRecognisedWrittenType(std::string_view t) {
  for (auto r : kRecognised) {
    if (r == t) return true;
  }
  return false;
}

}  // namespace

// A null statement is accepted silently. Past the depth limit the statement is skipped with all it
// contains, which bounds the recursion through blocks, branches and loops.
void TypeChecker::CheckStatement(const syntax::Statement* statement) {
  if (statement == nullptr) return;
  DepthGuard guard(*this, statement->Pos(), true);
  if (!guard.ok()) return;
  using syntax::NodeKind;
  switch (statement->Kind()) {
    case NodeKind::kIfStatement:
      checkIfStatement(static_cast<const syntax::IfStatement&>(*statement));
      break;
    case NodeKind::kIndexAssignStatement:
      checkIndexAssignStatement(static_cast<const syntax::IndexAssignStatement&>(*statement));
      break;
    case NodeKind::kBlockStatement:
      checkBlock(static_cast<const syntax::BlockStatement*>(statement));
      break;
    case NodeKind::kFunctionStatement:
      checkFunctionStatement(static_cast<const syntax::FunctionStatement&>(*statement));
      break;
    case NodeKind::kFieldAssignment:
      checkFieldAssignment(static_cast<const syntax::FieldAssignment&>(*statement));
      break;
    case NodeKind::kExpressionStatement:
      CheckExpression(static_cast<const syntax::ExpressionStatement&>(*statement).Expr.get());
      break;
    case NodeKind::kVarStatement:
      checkVarStatement(static_cast<const syntax::VarStatement&>(*statement));
      break;
    case NodeKind::kForStatement:
      checkForStatement(static_cast<const syntax::ForStatement&>(*statement));
      break;
    case NodeKind::kMultipleAssignStatement:
      checkMultipleAssignStatement(static_cast<const syntax::MultipleAssignStatement&>(*statement));
      break;
    case NodeKind::kReturnStatement:
      checkReturnStatement(static_cast<const syntax::ReturnStatement&>(*statement));
      break;
    case NodeKind::kConstStatement:
      checkConstStatement(static_cast<const syntax::ConstStatement&>(*statement));
      break;
    case NodeKind::kAssignStatement:
      checkAssignStatement(static_cast<const syntax::AssignStatement&>(*statement));
      break;
    default:
      // For-in loops, switches, prints, imports, type and method statements, defer, compound
      // assignments, break and continue are not checked.
      break;
  }
}

void TypeChecker::checkBlock(const syntax::BlockStatement* block) {
  if (block == nullptr) return;
  PushScope();
  for (const auto& s : block->Statements) CheckStatement(s.get());
  PopScope();
}

// Returns the type to bind the name with. A written type wins even after a mismatch, so later uses
// are checked against what was declared and not against the faulty value. Without a value the
// written type stands alone, or "any" if there is none. Callers bind the name after this returns,
// so the name is not yet bound by this declaration while its own value is checked.
ObjectType TypeChecker::checkDeclaredValue(const syntax::TypeNode* type,
                                           const syntax::Expression* value, const std::string& name,
                                           std::string_view what,
                                           const syntax::Position& position) {
  if (value == nullptr) return type ? type->String() : "any";
  const ObjectType valueType = CheckExpression(value);
  if (type == nullptr) return valueType;
  ObjectType declared = type->String();
  // The bare types "function" and "map" say nothing of parameters, keys or values, so they are
  // accepted for any written function or map type without asking IsCompatible.
  const bool accepted = (isFunctionType(declared) && valueType == "function") ||
                        (isMapType(declared) && valueType == "map");
  if (!accepted && !IsCompatible(declared, valueType)) {
    addError(std::string(what) + " '" + name + "' type mismatch", position, declared, valueType,
             mismatchSuggestion(declared, valueType));
  }
  return declared;
}

void TypeChecker::checkVarStatement(const syntax::VarStatement& s) {
  const std::string& name = syntax::NameOf(s.Name);
  ObjectType type = checkDeclaredValue(s.Type.get(), s.Value.get(), name, "variable", s.Pos());
  bind(name, TypeInfo{std::move(type), "", {}, s.Pos(), true, !s.Type, nullptr});
}

void TypeChecker::checkConstStatement(const syntax::ConstStatement& s) {
  const std::string& name = syntax::NameOf(s.Name);
  ObjectType type = checkDeclaredValue(s.Type.get(), s.Value.get(), name, "const", s.Pos());
  // The first false marks the name as not mutable, which is what makes checkAssignStatement refuse
  // a later plain assignment to it.
  bind(name, TypeInfo{std::move(type), "", {}, s.Pos(), false, !s.Type, nullptr});
}

void TypeChecker::checkAssignStatement(const syntax::AssignStatement& s) {
  const ObjectType valueType = CheckExpression(s.Value.get());
  const std::string& name = syntax::NameOf(s.Name);
  // The value has been checked by now, so errors inside it are reported even when the result is
  // discarded.
  if (name == "_") return;
  // The short form binds without resolving the name first, so neither the type nor the const mark
  // of an earlier binding is consulted.
  if (s.IsShort) {
    bind(name, TypeInfo{valueType, "", {}, s.Pos(), true, true, nullptr});
    return;
  }
  // Resolved only after the value is checked, so the pointer is not held while expression checks
  // may change the scopes.
  const TypeInfo* info = resolve(name);
  if (info == nullptr) {
    addError("undefined variable: " + name, s.Pos());
  } else if (!info->Mutable) {
    addError("cannot assign to const variable '" + name + "'", s.Pos());
  } else if (!IsCompatible(info->Type, valueType)) {
    addError("variable '" + name + "' type mismatch", s.Pos(), info->Type, valueType,
             mismatchSuggestion(info->Type, valueType));
  }
}

// Handles two shapes: one value spread over all the names, or as many values as names, paired by
// position. A written type, where present, decides the type a name is bound with.
void TypeChecker::checkMultipleAssignStatement(const syntax::MultipleAssignStatement& s) {
  if (s.Values.empty()) return;
  auto writtenType = [&](size_t i) -> const syntax::TypeNode* {
    // Types may be shorter than Names; an index past its end and a null entry both mean that no
    // type was written.
    return i < s.Types.size() ? s.Types[i].get() : nullptr;
  };
  auto recognised = [](const syntax::TypeNode* type) -> ObjectType {
    ObjectType text = type->String();
    return isRecognisedWrittenType(text) ? text : "any";
  };

  if (s.Values.size() == 1) {
    const ObjectType valueType = CheckExpression(s.Values[0].get());
    for (size_t i = 0; i < s.Names.size(); ++i) {
      const std::string& name = syntax::NameOf(s.Names[i]);
      if (name == "_") continue;
      const syntax::TypeNode* written = writtenType(i);
      ObjectType type;
      if (written != nullptr) {
        type = recognised(written);
      } else if (valueType == "tuple") {
        // Recorded element types are matched to names by position; a name beyond the end of the
        // list falls through to the rules below.
        if (!lastTupleElemTypes_.empty() && i < lastTupleElemTypes_.size()) {
          type = lastTupleElemTypes_[i];
        } else if ((s.Names.size() == 2 && i == 1) || name == "err" || name == "error") {
          type = "error";
        } else {
          type = "any";
        }
      } else {
        // A single value that is not a tuple gives its type to every name that has no written
        // type.
        type = valueType;
      }
      bind(name, TypeInfo{std::move(type), "", {}, s.Pos(), true, written == nullptr, nullptr});
    }
    // Cleared so that a later assignment cannot pick up element types that belong to this value.
    lastTupleElemTypes_.clear();
    return;
  }

  if (s.Values.size() != s.Names.size()) return;
  for (size_t i = 0; i < s.Values.size(); ++i) {
    const ObjectType valueType = CheckExpression(s.Values[i].get());
    const std::string& name = syntax::NameOf(s.Names[i]);
    if (name == "_") continue;
    const syntax::TypeNode* written = writtenType(i);
    ObjectType type = valueType;
    if (written != nullptr) {
      // The comparison below uses the reduced type, so a written type outside the recognised list
      // is compared, and bound, as "any".
      type = recognised(written);
      // Reported like the single-name declaration's mismatch.
      if (!IsCompatible(type, valueType)) {
        addError("variable '" + name + "' type mismatch", s.Pos(), type, valueType,
                 mismatchSuggestion(type, valueType));
      }
    }
    bind(name, TypeInfo{std::move(type), "", {}, s.Pos(), true, written == nullptr, nullptr});
  }
}

void TypeChecker::checkIndexAssignStatement(const syntax::IndexAssignStatement& s) {
  // All three parts are typed before any test, so errors inside the index and value are reported
  // even when the target turns out not to be indexable.
  const ObjectType target = CheckExpression(s.Left.get());
  const ObjectType index = CheckExpression(s.Index.get());
  const ObjectType value = CheckExpression(s.Value.get());
  auto posOf = [&](const std::unique_ptr<syntax::Expression>& e) { return e ? e->Pos() : s.Pos(); };
  if (!isArrayType(target) && !isMapType(target) && target != "any") {
    addError("index assignment on non-indexable type", posOf(s.Left), "array or map", target);
    return;
  }
  // Maps and "any" targets end here: their index and value are typed but not compared with
  // anything.
  if (isMapType(target) || target == "any") return;
  if (index != "int" && index != "any") {
    addError("array index must be integer", posOf(s.Index), "int", index);
  }
  // A plain "array" has no element type to hold the value against; only typed arrays go on.
  if (target == "array") return;
  const ObjectType element = typedArrayElementType(target);
  if (!IsCompatible(element, value)) {
    addError("array element type mismatch", posOf(s.Value), element, value,
             mismatchSuggestion(element, value));
  }
}

void TypeChecker::checkFieldAssignment(const syntax::FieldAssignment& s) {
  const ObjectType target = CheckExpression(s.Left.get());
  // The value is checked for errors within it; its type is not compared with the field's.
  CheckExpression(s.Value.get());
  if (target == "struct" || isUserDefinedStructType(target) || target == "any") return;
  addError("cannot assign to field " + syntax::NameOf(s.Field) + " on non-struct type " + target,
           s.Pos(), "struct", target);
}

// BeginFunction opens a scope for the parameters, the nested functions are bound into that same
// scope, and checkBlock opens and closes a second one for the body. Because the body's scope is
// already closed, the unwinding is written out here; calling EndFunction instead would pop one
// scope too many.
void TypeChecker::checkFunctionStatement(const syntax::FunctionStatement& s) {
  BeginFunction(s);
  if (s.Body) collectNestedFunctions(s.Body.get());
  checkBlock(s.Body.get());
  functionStack_.pop_back();
  --functionDepth_;
  PopScope();
}

// Undoes BeginFunction for a caller that opened the body's scope itself and left it open. It pops
// two scopes, so both must still be on the stack.
void TypeChecker::EndFunction() {
  PopScope();  // the body's block
  functionStack_.pop_back();
  --functionDepth_;
  PopScope();
}

// Leaves a scope, a depth count and a stack entry open, which the caller must undo together. The
// function's own name is bound inside its scope, so recursion resolves, and that binding goes when
// the scope does.
void TypeChecker::BeginFunction(const syntax::FunctionStatement& s) {
  PushScope();
  ++functionDepth_;
  auto signature = std::make_shared<FunctionSignature>();
  for (const auto& p : s.Parameters) {
    const ObjectType type = p.Type ? p.Type->String() : "any";
    SignatureRef paramSignature;
    // A parameter with a written function type keeps the full signature beside its type text.
    if (const auto* fnType = syntax::As<syntax::FunctionType>(p.Type.get())) {
      paramSignature = std::make_shared<FunctionSignature>(CreateFunctionSignature(*fnType));
    }
    bind(syntax::NameOf(p.Name),
         TypeInfo{type, "", {}, p.Name ? p.Name->Pos() : p.Pos, true, !p.Type, paramSignature});
    signature->ParameterTypes.push_back(type);
  }
  for (const auto& r : s.ReturnTypes) {
    signature->ReturnTypes.push_back(r ? r->String() : "");
  }
  bind(syntax::NameOf(s.Name), TypeInfo{"function", "", {}, s.Pos(), false, false, signature});
  // The parameter entries are default-made and show only how many there are; the real types are in
  // the signature, which is shared with the bound name.
  functionStack_.push_back(FunctionTypeInfo{syntax::NameOf(s.Name),
                                            std::vector<TypeInfo>(s.Parameters.size()),
                                            signature->ReturnTypes, s.Pos(), signature});
}

// Opens no scope, so functions found inside loops, branches and switch cases are all bound in the
// scope that is current at the call.
void TypeChecker::collectNestedFunctions(const syntax::BlockStatement* block) {
  if (block == nullptr) return;
  DepthGuard guard(*this, block->Pos(), false);
  if (!guard.ok()) return;
  for (const auto& s : block->Statements) collectNestedFunctionsFromStatement(s.get());
}

void TypeChecker::collectNestedFunctionsFromStatement(const syntax::Statement* statement) {
  using syntax::NodeKind;
  if (statement == nullptr) return;
  switch (statement->Kind()) {
    case NodeKind::kFunctionStatement: {
      const auto& fn = static_cast<const syntax::FunctionStatement&>(*statement);
      // Only the signature is taken. The nested body is not searched here; that happens when
      // checkFunctionStatement reaches this function.
      auto signature = std::make_shared<FunctionSignature>(createSignatureFromFunction(fn));
      bind(syntax::NameOf(fn.Name),
           TypeInfo{"function", "", {}, fn.Pos(), false, false, std::move(signature)});
      break;
    }
    case NodeKind::kIfStatement:
      collectNestedFunctionsFromIfStatement(static_cast<const syntax::IfStatement*>(statement));
      break;
    case NodeKind::kBlockStatement:
      collectNestedFunctions(static_cast<const syntax::BlockStatement*>(statement));
      break;
    case NodeKind::kForInStatement:
      collectNestedFunctions(static_cast<const syntax::ForInStatement&>(*statement).Body.get());
      break;
    case NodeKind::kForStatement:
      collectNestedFunctions(static_cast<const syntax::ForStatement&>(*statement).Body.get());
      break;
    case NodeKind::kSwitchStatement: {
      const auto& sw = static_cast<const syntax::SwitchStatement&>(*statement);
      for (const auto& c : sw.Cases) {
        if (c) collectNestedFunctions(c->Body.get());
      }
      collectNestedFunctions(sw.Default.get());
      break;
    }
    default:
      break;
  }
}

void TypeChecker::collectNestedFunctionsFromIfStatement(const syntax::IfStatement* ifStatement) {
  // An else-if chain is followed iteratively, however long it is.
  const syntax::Statement* current = ifStatement;
  while (current != nullptr) {
    if (const auto* nested = syntax::As<syntax::IfStatement>(current)) {
      collectNestedFunctions(nested->Body.get());
      current = nested->Alternative.get();
    } else {
      // A final else block is searched and ends the chain; any other kind of statement casts to
      // null, which the callee ignores.
      collectNestedFunctions(syntax::As<syntax::BlockStatement>(current));
      current = nullptr;
    }
  }
}

void TypeChecker::checkReturnStatement(const syntax::ReturnStatement& s) {
  if (functionDepth_ > 0 && !functionStack_.empty()) {
    // Copied: checking the values may push and pop entries of the stack.
    const std::vector<ObjectType> expected = functionStack_.back().ReturnTypes;
    std::vector<ObjectType> actual;
    for (const auto& v : s.Values) actual.push_back(CheckExpression(v.get()));
    // The counts must agree before the types are compared, because the loop below indexes both
    // lists with one counter.
    if (actual.size() != expected.size()) {
      addError("return statement mismatch: expected " + std::to_string(expected.size()) +
                   " values, got " + std::to_string(actual.size()),
               s.Pos());
      return;
    }
    for (size_t i = 0; i < actual.size(); ++i) {
      const ObjectType& e = expected[i];
      const ObjectType& a = actual[i];
      // Where a function type is expected, any function value passes, as do "any" and "unknown",
      // without its signature being compared.
      if (isFunctionType(e) &&
          (a == "function" || a == "any" || a == "unknown" || a.starts_with("function("))) {
        continue;
      }
      if (!IsCompatible(e, a)) {
        addError("return value " + std::to_string(i + 1) + " type mismatch", s.Pos(), e, a,
                 mismatchSuggestion(e, a));
      }
    }
    return;
  }
  // Outside all functions a return is allowed only in the entry script, where its value is the
  // exit code.
  if (isEntryScript_) {
    checkTopLevelReturn(s);
    return;
  }
  addError("return statement outside function", s.Pos());
}

void TypeChecker::checkTopLevelReturn(const syntax::ReturnStatement& s) {
  if (s.Values.empty()) return;
  if (s.Values.size() > 1) {
    addError("top-level return supports only single integer exit code, got " +
                 std::to_string(s.Values.size()) + " values",
             s.Pos());
    return;
  }
  const ObjectType type = CheckExpression(s.Values[0].get());
  // The test is exact, so "int64" and "any" are reported as well. Only the type is checked; the
  // range appears just in the suggestion.
  if (type != "int") {
    addError("top-level return must be an integer exit code", s.Pos(), "int", type,
             "use an integer between 0 and 255 for the exit status");
  }
}

void TypeChecker::checkIfStatement(const syntax::IfStatement& s) {
  const ObjectType condition = CheckExpression(s.Condition.get());
  if (condition != "bool" && condition != "any") {
    addError("if condition must be boolean", s.Pos(), "bool", condition);
  }
  checkBlock(s.Body.get());
  // An else-if comes back here through CheckStatement and so counts towards the depth limit, while
  // a plain else block gets a scope of its own.
  if (s.Alternative) CheckStatement(s.Alternative.get());
}

void TypeChecker::checkForStatement(const syntax::ForStatement& s) {
  // Init comes first so that the loop variable is bound before the condition, update and body use
  // it. Names declared in the body are not visible to the update, as checkBlock gives the body its
  // own scope.
  if (s.Init) CheckStatement(s.Init.get());
  if (s.Condition) {
    const ObjectType condition = CheckExpression(s.Condition.get());
    if (condition != "bool" && condition != "any") {
      addError("for condition must be boolean", s.Pos(), "bool", condition);
    }
  }
  if (s.Update) CheckStatement(s.Update.get());
  checkBlock(s.Body.get());
}

}  // namespace morvith::check
