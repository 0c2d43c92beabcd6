// Function statements, methods, function literals, arrow functions, default values, defer and do.
#include <fmt/format.h>

#include "bytecode/compiler.h"
#include "base/malloc_tuning.h"
#include "bytecode/compiler_util.h"
#include "term/trace.h"

namespace morvith::bytecode {

namespace {

// Scans the code for a jump whose resolved destination equals target. Targets are instruction
// indexes, and target may be one past the last instruction, which is how compileFunction asks
// whether some path runs off the end of a body.
bool jumpsTo(const Instructions& code, int64_t target) {
  for (size_t i = 0; i < code.size(); ++i) {
    const Instruction& in = code[i];
    if (IsJump(in.Op) && JumpTarget(static_cast<int64_t>(i), in.Operand) == target) return true;
  }
  return false;
}

// Builds the type parameter list for the trace message. It prints the address of each element,
// separated by blanks and in brackets, so an empty list gives "[]".
std::string typeParameterList(const std::vector<syntax::TypeParameter>& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{}", static_cast<const void*>(&params[i]));
  }
  out += ']';
  return out;
}

// A parameter declared float64.
bool DeclaredFloat(const syntax::Parameter* p) {
  // A null parameter, an absent type or a type that is not a SimpleType leaves t null, and the
  // answer is then false.
  const auto* t = p && p->Type ? syntax::As<syntax::SimpleType>(p->Type.get()) : nullptr;
  return t && t->Name == "float64";
}

}  // namespace

// Compiles one function of whatever kind into a CompiledFunction constant and emits, into the
// enclosing function's code, the single instruction that pushes it. Callers must then store, drop
// or use that one value. On failure the enclosing state is put back and nothing has been emitted
// into it.
Status BytecodeCompiler::compileFunction(const FunctionSource& source) {
  // The enclosing function's state is set aside; a fresh one holds the parameters' scope.
  FunctionState saved = std::move(state_);
  state_ = FunctionState();
  // The enclosing table is reached through saved, because state_ has already been moved from.
  // Linking the new table to it is what lets names of the enclosing function resolve as captures.
  state_.ownedTable = std::make_unique<SymbolTable>(saved.symbolTable);
  state_.symbolTable = state_.ownedTable.get();
  state_.scopes.emplace_back();
  state_.currentScope = 0;

  auto fn = value::MakeRef<CompiledFunction>();
  fn->name = source.name;
  fn->functionType = source.type;
  fn->modulePath = moduleFile_;
  fn->unit = pool_.unit();
  fn->paramCount = static_cast<int64_t>(source.params.size());
  fn->floatParams = source.floatParams;

  // The body is compiled inside a lambda so that each early error return ends at the one place
  // below that restores the enclosing state. Returning straight from compileFunction would leave
  // state_ describing the half-built inner function.
  Status body = [&]() -> Status {
    // Default values: parameterless functions compiled before any parameter exists.
    if (!source.defaults.empty()) {
      // Entries run parallel to the parameters, and those without a default keep an empty
      // reference. source.defaults must therefore be either empty or as long as source.params.
      fn->defaultValues.resize(source.params.size());
      for (size_t i = 0; i < source.params.size(); ++i) {
        const syntax::Expression* def = source.defaults[i];
        if (def == nullptr) continue;
        const std::string& pname = source.params[i] ? source.params[i]->Value : std::string();
        // Each default gets an instruction array and a position table of its own, since it becomes
        // a separate function; the body's are set aside and put back afterwards. The error return
        // below skips putting them back, which does no harm because the whole inner state is then
        // discarded.
        Instructions code = std::move(state_.instructions);
        PositionTableBuilder map = std::move(state_.sourceMap);
        state_.instructions.clear();
        state_.sourceMap = PositionTableBuilder();
        Status st = compileExpression(def);
        if (!st)
          return Fail(fmt::format("failed to compile default value for parameter '{}': {}", pname,
                                  st.error()));
        // The default is a bare expression, so its value has to be returned explicitly.
        emit(Opcode::kReturn, source.pos);
        auto dv = value::MakeRef<CompiledFunction>();
        dv->instructions = std::move(state_.instructions);
        dv->sourceMap = state_.sourceMap.Finish();
        dv->name = fmt::format("<default_{}>", pname);
        dv->modulePath = moduleFile_;
        dv->unit = pool_.unit();
        fn->defaultValues[i] = std::move(dv);
        state_.instructions = std::move(code);
        state_.sourceMap = std::move(map);
      }
    }
    // Parameters are defined in declaration order, ahead of the body, so that names in the body
    // resolve to them. A null identifier is defined under the empty name.
    for (const syntax::Identifier* p : source.params) {
      const std::string& pname = p ? p->Value : std::string();
      state_.symbolTable->Define(pname);
      auto slot = defineVariable(pname);
      if (!slot)
        return Fail(fmt::format("failed to define parameter '{}': {}", pname, slot.error()));
    }
    // Exactly one source of code is used, in this order of preference: supplied statements, a
    // block, a single expression. The expression form returns its value by itself; the other two
    // rely on their own return statements or on the null return added below.
    if (source.statements != nullptr) {
      MORVITH_TRY(compileSuppliedBlock(*source.statements), source.bodyError);
    } else if (source.block != nullptr) {
      MORVITH_TRY(compileBlockStatement(source.block), source.bodyError);
    } else {
      MORVITH_TRY(compileExpression(source.expression), source.bodyError);
      emit(Opcode::kReturn, source.pos);
    }
    const Instructions& code = state_.instructions;
    const int64_t end = instructionCount();
    // A body may end without a return, or end in one and still be left by a jump past it. Take "if
    // c { return 1 }" as load, jump-if-false, load, return at 0 to 3: the last instruction is a
    // return, yet the false branch goes to 4. The null and the return added at 4 and 5 give that
    // jump somewhere to land.
    if (code.empty() || code.back().Op != Opcode::kReturn || jumpsTo(code, end)) {
      emit(Opcode::kLoadConst, pool_.addNull(), source.pos);
      emit(Opcode::kReturn, source.pos);
    }
    return {};
  }();
  if (!body) {
    state_ = std::move(saved);
    return body;
  }

  // The enclosing state must be back in state_ before the captures are worked out and the constant
  // is pushed: findLocal and emit below both act on the enclosing function.
  FunctionState inner = std::move(state_);
  state_ = std::move(saved);
  fn->instructions = std::move(inner.instructions);
  fn->sourceMap = inner.sourceMap.Finish();
  // The code is kept for the whole run: no room for growth. A very long function's array has a
  // mapping of its own, whose spare room never gets pages; copying it at exact size would only
  // hold the code twice for a moment.
  if (fn->instructions.capacity() * sizeof(Instruction) < base::kOwnMappingBytes) {
    fn->instructions.shrink_to_fit();
  }
  fn->localCount = inner.nextLocal;
  // Captures: a variable the enclosing function captured itself is named by the complement of
  // its free index; a local of the enclosing function by the slot its own load reads here.
  for (const Symbol& free : inner.symbolTable->freeSymbols()) {
    if (free.Scope == SymbolScope::kFree) {
      // Free index 0 is recorded as -1 and 2 as -3, so the sign tells a variable captured further
      // out from a local slot. The entries keep the order of freeSymbols.
      fn->capturedLocalIndices.push_back(~free.Index);
    } else {
      std::optional<int64_t> slot = findLocal(free.Name);
      fn->capturedLocalIndices.push_back(slot ? *slot : free.Index);
    }
  }
  fn->numFree = static_cast<int64_t>(fn->capturedLocalIndices.size());

  const bool closure = fn->numFree > 0;
  int32_t k = pool_.addConstant(value::Value(fn));
  // Without captures the constant itself can be pushed. With captures a closure has to be built
  // each time this point is reached, to bind the variables that exist then.
  emit(closure ? Opcode::kClosure : Opcode::kLoadConst, k, source.pos);
  return {};
}

// Shared path for function statements. It pairs each parameter with its default and float mark,
// compiles the function and disposes of the pushed value, so the statement leaves the stack as it
// found it.
Status BytecodeCompiler::compileNamedFunction(const syntax::Node* node,
                                              const syntax::Identifier* nameNode, std::string name,
                                              FunctionType type,
                                              const std::vector<const syntax::Parameter*>& params,
                                              const syntax::BlockStatement* body,
                                              const StatementSupplier* statements) {
  const Position& pos = node->Pos();
  FunctionSource source;
  source.name = name;
  source.type = type;
  source.block = body;
  source.statements = statements;
  source.bodyError = "failed to compile function body: ";
  source.pos = pos;
  for (const syntax::Parameter* p : params) {
    // The number of parameters collected so far is the index of this one, and so its bit: in (a
    // int, b float64, c float64) bits 1 and 2 are set, giving 6. Parameters from index 64 on stay
    // unmarked, as the mask has no bit for them and a shift that wide is undefined.
    if (DeclaredFloat(p) && source.params.size() < 64) {
      source.floatParams |= uint64_t{1} << source.params.size();
    }
    source.params.push_back(p ? p->Name.get() : nullptr);
    source.defaults.push_back(p ? p->DefaultValue.get() : nullptr);
  }
  // Checked before the name is defined, so a function without a body leaves no symbol behind.
  if (body == nullptr && statements == nullptr)
    return Fail("failed to compile function body: function has no body");

  // A nested function's name is a local of the enclosing block, defined before the body so the
  // body can call itself: it captures the variable that the closure is then stored into.
  std::optional<int64_t> slot;
  if (inFunction() && nameNode != nullptr) {
    state_.symbolTable->Define(name);
    auto defined = defineVariable(name);
    if (!defined)
      return Fail(fmt::format("failed to define function '{}': {}", name, defined.error()));
    slot = *defined;
  }
  MORVITH_TRY(compileFunction(source), "");
  // compileFunction pushed one value, and each branch takes exactly one off: into the local slot,
  // into the global of that name, or away when there is no name.
  if (slot) {
    emit(Opcode::kStoreVar, static_cast<int32_t>(*slot), pos);
  } else if (nameNode != nullptr) {
    emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
  } else {
    emit(Opcode::kPop, pos);
  }
  return {};
}

Status BytecodeCompiler::compileFunctionStatement(const syntax::FunctionStatement* s,
                                                  const StatementSupplier* body) {
  std::string name = s->Name ? s->Name->Value : std::string();
  // The test looks at the name alone, so it also applies to a function called main that is nested
  // in another one.
  if (name == "main" && packageName_ != "main")
    return Fail("main function can only be defined in package main, found in package " +
                packageName_);
  if (!s->TypeParameters.empty() && term::trace::Enabled())
    term::trace::LogWithTimestamp("STEP", "Compiling generic function %s with type parameters: %v",
                                  name, typeParameterList(s->TypeParameters));
  // The type has to be chosen before the call below, which moves name away.
  FunctionType type = name == "init"   ? FunctionType::kInit
                      : name == "main" ? FunctionType::kMain
                                       : FunctionType::kRegular;
  std::vector<const syntax::Parameter*> params;
  for (const auto& p : s->Parameters) params.push_back(&p);
  return compileNamedFunction(s, s->Name.get(), std::move(name), type, params, s->Body.get(), body);
}

// Turns a method into an ordinary function whose first parameter is the receiver. Its name joins
// type and method, so Area on Point becomes "Point.Area"; without a receiver type the part before
// the dot is empty.
Status BytecodeCompiler::compileMethodStatement(const syntax::MethodStatement* s,
                                                const StatementSupplier* body) {
  std::string typeName;
  if (s->Receiver && s->Receiver->Type) {
    if (const auto* simple = syntax::As<syntax::SimpleType>(s->Receiver->Type.get()))
      typeName = simple->Name;
    else
      typeName = s->Receiver->Type->String();
  }
  std::string name = typeName + "." + (s->Name ? s->Name->Value : std::string());
  std::vector<const syntax::Parameter*> params;
  params.push_back(s->Receiver.get());
  for (const auto& p : s->Parameters) params.push_back(&p);
  // A method is always stored under its dotted global name, also when declared in a function.
  FunctionSource source;
  const Position& pos = s->Pos();
  source.name = name;
  source.block = s->Body.get();
  source.statements = body;
  source.bodyError = "failed to compile function body: ";
  source.pos = pos;
  for (const syntax::Parameter* p : params) {
    // The receiver counts as parameter 0, so the first declared parameter has bit 1.
    if (DeclaredFloat(p) && source.params.size() < 64) {
      source.floatParams |= uint64_t{1} << source.params.size();
    }
    source.params.push_back(p ? p->Name.get() : nullptr);
    source.defaults.push_back(p ? p->DefaultValue.get() : nullptr);
  }
  if (source.block == nullptr && body == nullptr)
    return Fail("failed to compile function body: function has no body");
  if (inFunction()) {
    // As a function statement would: a local of the enclosing block, named by type and method.
    state_.symbolTable->Define(name);
    auto defined = defineVariable(name);
    if (!defined)
      return Fail(fmt::format("failed to define function '{}': {}", name, defined.error()));
    MORVITH_TRY(compileFunction(source), "");
    emit(Opcode::kStoreVar, static_cast<int32_t>(*defined), pos);
    return {};
  }
  MORVITH_TRY(compileFunction(source), "");
  emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
  return {};
}

// Leaves the function value on the stack as the result of the expression. Defaults and float marks
// are not filled in, so compileFunction skips its default value step.
Status BytecodeCompiler::compileAnonymousFunction(const syntax::AnonymousFunction* e) {
  FunctionSource source;
  source.name = "<anonymous>";
  for (const auto& p : e->Parameters) source.params.push_back(p.Name.get());
  source.block = e->Body.get();
  source.bodyError = "failed to compile anonymous function body: ";
  source.pos = e->Pos();
  if (source.block == nullptr)
    return Fail("failed to compile anonymous function body: function has no body");
  return compileFunction(source);
}

// A block body is preferred over an expression body. The expression form returns its value
// implicitly, while a block that runs to its end returns null.
Status BytecodeCompiler::compileArrowFunction(const syntax::ArrowFunction* e) {
  FunctionSource source;
  source.name = "<arrow>";
  for (const auto& p : e->Parameters) source.params.push_back(p.get());
  source.pos = e->Pos();
  if (e->BlockBody) {
    source.block = e->BlockBody.get();
    source.bodyError = "failed to compile arrow function block body: ";
  } else if (e->Body) {
    source.expression = e->Body.get();
    source.bodyError = "failed to compile arrow function body: ";
  } else {
    return Fail("arrow function has neither body nor block body");
  }
  return compileFunction(source);
}

// The arguments are pushed first and the callee last, the reverse of compileDoExpression: "defer
// f(a, b)" pushes a, b, f and emits an operand of 2. All of them are evaluated when the defer
// statement runs, not when the call is made.
Status BytecodeCompiler::compileDeferStatement(const syntax::DeferStatement* s) {
  const auto* call = syntax::As<syntax::CallExpression>(s->Call.get());
  if (call == nullptr) return Fail("defer statement must contain a function call");
  for (const auto& a : call->Arguments)
    MORVITH_TRY(compileExpression(a.get()), "failed to compile defer argument: ");
  MORVITH_TRY(compileExpression(call->Function.get()), "failed to compile defer function: ");
  emit(Opcode::kDefer, static_cast<int32_t>(call->Arguments.size()), s->Pos());
  return {};
}

// The callee goes below its arguments, the same layout kCall gets in compilePrintStatement: "do
// f(a, b)" pushes f, a, b with an operand of 2.
Status BytecodeCompiler::compileDoExpression(const syntax::DoExpression* e) {
  const auto* call = syntax::As<syntax::CallExpression>(e->Call.get());
  if (call == nullptr)
    return Fail("do expression expects a call expression, got " + TypeNameOf(e->Call.get()));
  MORVITH_TRY(compileExpression(call->Function.get()), "failed to compile function in do: ");
  for (const auto& a : call->Arguments)
    MORVITH_TRY(compileExpression(a.get()), "failed to compile argument in do: ");
  emit(Opcode::kDoAsync, static_cast<int32_t>(call->Arguments.size()), e->Pos());
  return {};
}

}  // namespace morvith::bytecode
