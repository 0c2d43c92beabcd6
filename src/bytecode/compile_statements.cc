// Declarations, assignments, the print statement and control flow.
#include <fmt/format.h>

#include "bytecode/compiler.h"
#include "bytecode/compiler_util.h"

namespace morvith::bytecode {

namespace {

// The instruction of a compound assignment operator ("+=" -> ADD).
std::optional<Opcode> compoundOpcode(std::string_view op) {
  // Only the final '=' is stripped and the rest must match an operator exactly: "<<=" gives "<<"
  // and a left shift, whereas "<=" leaves "<" and "=" leaves nothing, both of which yield no
  // opcode.
  if (op.empty() || op.back() != '=') return std::nullopt;
  std::string_view base = op.substr(0, op.size() - 1);
  if (base == "+") return Opcode::kAdd;
  if (base == "-") return Opcode::kSub;
  if (base == "*") return Opcode::kMul;
  if (base == "/") return Opcode::kDiv;
  if (base == "%") return Opcode::kMod;
  if (base == "**") return Opcode::kPow;
  if (base == "</") return Opcode::kFloorDiv;
  if (base == "&") return Opcode::kBitAnd;
  if (base == "|") return Opcode::kBitOr;
  if (base == "^") return Opcode::kBitXor;
  if (base == "<<") return Opcode::kLeftShift;
  if (base == ">>") return Opcode::kRightShift;
  return std::nullopt;
}

}  // namespace

// ---- declarations and assignments -----------------------------------------------------------

Status BytecodeCompiler::compileVarStatement(const syntax::VarStatement* s) {
  const Position& pos = s->Pos();
  // An initial value takes precedence, and the declared type is then not consulted. With a type
  // alone, its text is pushed for kCreateZeroValue to work from; with neither, the variable starts
  // as null. Each branch leaves one value for emitDeclare.
  if (s->Value) {
    MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile var statement value: ");
  } else if (s->Type) {
    emit(Opcode::kLoadConst, pool_.addString(s->Type->String()), pos);
    emit(Opcode::kCreateZeroValue, pos);
  } else {
    emit(Opcode::kLoadConst, pool_.addNull(), pos);
  }
  // The declaration comes after the initializer's code, so an initializer that mentions the same
  // name is compiled before the new variable exists.
  return emitDeclare(syntax::NameOf(s->Name), pos, "failed to define variable");
}

Status BytecodeCompiler::compileConstStatement(const syntax::ConstStatement* s) {
  // Constants take the same route as variables with a value; just the error texts differ.
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile const statement value: ");
  return emitDeclare(syntax::NameOf(s->Name), s->Pos(), "failed to define constant");
}

Status BytecodeCompiler::compileAssignStatement(const syntax::AssignStatement* s) {
  const Position& pos = s->Pos();
  const std::string& name = syntax::NameOf(s->Name);
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile assignment value: ");
  // Both forms find the value on top of the stack. A plain assignment stores to the name, while
  // the short form goes through emitBinding, as names in match patterns do.
  if (!s->IsShort) {
    emitStore(name, pos);
    return {};
  }
  return emitBinding(name, pos);
}

Status BytecodeCompiler::compileCompoundAssignStatement(const syntax::CompoundAssignStatement* s) {
  std::optional<Opcode> op = compoundOpcode(s->Operator);
  // The operator is checked before anything is emitted.
  if (!op) return Fail("unsupported compound operator: " + std::string(s->Operator));
  const Position& pos = s->Pos();
  const std::string& name = syntax::NameOf(s->Name);
  // The old value must be pushed first to become the left operand: for "x -= 3" with x at 10 the
  // stack holds 10, 3 and the result is 7. It also means that a change the right side makes to x
  // does not reach this operand.
  emitLoad(name, pos);
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile compound assignment value: ");
  emit(*op, pos);
  emitStore(name, pos);
  return {};
}

Status BytecodeCompiler::compileIndexAssignStatement(const syntax::IndexAssignStatement* s) {
  // The stack order is collection, index, value. No pop follows, so kIndexSet has to consume all
  // three.
  MORVITH_TRY(compileExpression(s->Left.get()), "failed to compile collection: ");
  MORVITH_TRY(compileExpression(s->Index.get()), "failed to compile index: ");
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile index assign value: ");
  emit(Opcode::kIndexSet, s->Pos());
  return {};
}

Status BytecodeCompiler::compileFieldAssignment(const syntax::FieldAssignment* s) {
  MORVITH_TRY(compileExpression(s->Left.get()), "failed to compile object: ");
  // The field name travels as a constant index in the operand, so just the object and the value
  // are on the stack for kFieldSet.
  int32_t field = pool_.addString(syntax::NameOf(s->Field));
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile field assignment value: ");
  emit(Opcode::kFieldSet, field, s->Pos());
  return {};
}

Status BytecodeCompiler::compileExpressionStatement(const syntax::ExpressionStatement* s) {
  MORVITH_TRY(compileExpression(s->Expr.get()), "failed to compile expression statement: ");
  // An expression leaves one value; without this pop a statement in a loop would grow the stack on
  // each pass.
  emit(Opcode::kPop, s->Pos());
  return {};
}

Status BytecodeCompiler::compileMultipleAssignStatement(const syntax::MultipleAssignStatement* s) {
  const Position& pos = s->Pos();
  const size_t names = s->Names.size();
  const size_t values = s->Values.size();
  // One value for several names is taken apart as a tuple at run time; otherwise the counts must
  // agree at compile time. All values are pushed before the first store, which makes "a, b = b, a"
  // a swap.
  if (values == 1 && names >= 2) {
    MORVITH_TRY(compileExpression(s->Values[0].get()), "failed to compile tuple expression: ");
    emit(Opcode::kUnpackTuple, static_cast<int32_t>(names), pos);
  } else {
    // Every name needs exactly one value, or the stores would not match what was pushed.
    if (values != names)
      return Fail(fmt::format("assignment mismatch: {} variables but {} values", names, values));
    for (const auto& v : s->Values)
      MORVITH_TRY(compileExpression(v.get()), "failed to compile value expression: ");
  }
  // The last value is on top, so the names are served from last to first. With a at 1 and b at 2,
  // "a, b = b, a" pushes 2, 1, then stores 1 in b and 2 in a.
  for (size_t i = names; i-- > 0;) {
    const std::string& name = syntax::NameOf(s->Names[i]);
    if (s->IsDeclaration) {
      MORVITH_TRY(emitDeclare(name, pos, "failed to define variable"), "");
      continue;
    }
    // In a function the short form creates a variable just for names that do not resolve yet;
    // known ones are simply stored to. The definition must precede emitStore so that the store
    // finds the new slot.
    if (s->IsShort && inFunction() && state_.symbolTable->Resolve(name) == nullptr) {
      state_.symbolTable->Define(name);
      auto slot = defineVariable(name);
      if (!slot)
        return Fail(fmt::format("failed to define short variable '{}': {}", name, slot.error()));
    }
    emitStore(name, pos);
  }
  return {};
}

Status BytecodeCompiler::compilePrintStatement(const syntax::PrintStatement* s) {
  const Position& pos = s->Pos();
  // A print statement is compiled as an ordinary call of a field of the global fmt: callee,
  // arguments, call, and a pop for the unused result.
  emit(Opcode::kLoadGlobal, pool_.addName("fmt"), pos);
  emit(Opcode::kFieldGet, pool_.addString(s->FunctionName), pos);
  for (const auto& a : s->Arguments)
    MORVITH_TRY(compileExpression(a.get()), "failed to compile print argument: ");
  emit(Opcode::kCall, static_cast<int32_t>(s->Arguments.size()), pos);
  emit(Opcode::kPop, pos);
  return {};
}

// ---- control flow ---------------------------------------------------------------------------

Status BytecodeCompiler::compileBlockBody(const syntax::BlockStatement* s) {
  if (s == nullptr) return {};  // a branch whose block failed to parse
  for (const auto& st : s->Statements) {
    MORVITH_TRY(compileStatement(st.get()), "failed to compile statement in block: ");
    releaseCompiled(st);
  }
  return {};
}

Status BytecodeCompiler::compileSuppliedBlock(const StatementSupplier& statements) {
  // Pulls statements one at a time until the supplier returns null, so the whole body need not
  // exist at once. The scope is closed after a failure too, and the statement's error is reported
  // in preference to one from closing.
  enterScope();
  Status st;
  while (const syntax::Statement* next = statements()) {
    st = compileStatement(next);
    if (!st) {
      st = Fail("failed to compile statement in block: " + st.error());
      break;
    }
  }
  Status closed = exitScope();
  if (!st) return st;
  return closed;
}

Status BytecodeCompiler::compileBlockStatement(const syntax::BlockStatement* s) {
  // At top level no scope is opened and the statements are compiled straight into the surrounding
  // code.
  if (!inFunction()) return compileBlockBody(s);
  enterScope();
  Status st = compileBlockBody(s);
  Status closed = exitScope();
  if (!st) return st;
  return closed;
}

Status BytecodeCompiler::compileIfStatement(const syntax::IfStatement* s) {
  const Position& pos = s->Pos();
  MORVITH_TRY(compileExpression(s->Condition.get()), "failed to compile if condition: ");
  // The destination is not known yet, so the index of the jump is kept and patched once the code
  // after the body begins.
  int64_t toElse = emit(Opcode::kJumpIfFalse, pos);
  MORVITH_TRY(compileStatement(s->Body.get()), "failed to compile if body: ");
  if (!s->Alternative) {
    patchJump(toElse);
    return {};
  }
  int64_t toEnd = emit(Opcode::kJump, pos);
  // Patched after the jump to the end has been emitted. Any earlier and a false condition would
  // land on that jump and skip the else clause.
  patchJump(toElse);
  MORVITH_TRY(compileStatement(s->Alternative.get()), "failed to compile else clause: ");
  patchJump(toEnd);
  return {};
}

Status BytecodeCompiler::compileForStatement(const syntax::ForStatement* s) {
  const bool inFn = inFunction();
  // The scope opens before the init statement, so that its variable is visible to the condition,
  // the body and the update and is gone after the loop.
  if (inFn) enterScope();
  auto body = [&]() -> Status {
    const Position& pos = s->Pos();
    if (s->Init) MORVITH_TRY(compileStatement(s->Init.get()), "failed to compile for init: ");
    // Taken after the init code, so going round again repeats the condition but not the init.
    int64_t start = instructionCount();
    enterLoop();
    // Stays -1 for a loop without a condition, which then has no exit jump to patch.
    int64_t exit = -1;
    if (s->Condition) {
      MORVITH_TRY(compileExpression(s->Condition.get()), "failed to compile for condition: ");
      exit = emit(Opcode::kJumpIfFalse, pos);
    }
    MORVITH_TRY(compileStatement(s->Body.get()), "failed to compile for body: ");
    int64_t update = instructionCount();
    // A continue must still run the update if there is one. Operands count from the instruction
    // after the jump: with the loop start at 2, a continue at 7 and the update at 9, the operand
    // is 9 - 7 - 1 = 1; without an update it is 2 - 7 - 1 = -6.
    int64_t continueTarget = s->Update ? update : start;
    for (int64_t j : state_.loops.back().continueJumps)
      state_.instructions[static_cast<size_t>(j)].Operand =
          static_cast<int32_t>(continueTarget - j - 1);
    if (s->Update) MORVITH_TRY(compileStatement(s->Update.get()), "failed to compile for update: ");
    int64_t back = instructionCount();
    emit(Opcode::kJump, static_cast<int32_t>(start - back - 1), pos);
    if (exit >= 0) patchJump(exit);
    return exitLoop();
  };
  Status st = body();
  // The scope is closed whether or not the loop compiled, and an error from the loop itself takes
  // precedence.
  if (inFn) {
    Status closed = exitScope();
    if (st && !closed) return closed;
  }
  return st;
}

Status BytecodeCompiler::compileForInStatement(const syntax::ForInStatement* s) {
  const bool inFn = inFunction();
  if (inFn) enterScope();
  // The depth stays raised while the loop and everything nested in it is compiled, and it is
  // lowered after a failure as well. Functions inside the loop are not counted, since their hidden
  // values are local slots.
  if (!inFn) ++topLevelForInDepth_;
  Status st = compileForInLoop(s, inFn);
  if (!inFn) --topLevelForInDepth_;
  if (inFn) {
    Status closed = exitScope();
    if (st && !closed) return closed;
  }
  return st;
}

// The loop walks the "keys" that ITER_KEYS derives from the iterable: the array itself (one
// name over an array), its positions (two names over an array) or a map's keys as the loop
// starts. One name takes keys[i]; two names take k = keys[i] and v = iterable[k], read as the
// pass begins. ITER_KEY reads keys[i] and skips the pass of a key the map no longer holds.
Status BytecodeCompiler::compileForInLoop(const syntax::ForInStatement* s, bool inFn) {
  const Position& pos = s->Pos();
  // Hidden values: internal variables in a function; globals at top level, named apart for each
  // level of top-level for-in nesting.
  struct Hidden {
    // Selects which of the two fields below is in use: the slot when true, the global's name index
    // when false.
    bool internal = false;
    int64_t slot = 0;
    int32_t name = 0;
  };
  auto makeHidden = [&](std::string_view base) -> std::expected<Hidden, std::string> {
    Hidden h;
    if (inFn) {
      auto slot = defineInternalVariable(base);
      if (!slot) return std::unexpected(slot.error());
      h.internal = true;
      h.slot = *slot;
    } else if (topLevelForInDepth_ <= 1) {
      h.name = pool_.addName(fmt::format("__iter_{}__", base));
    } else {
      // The outermost loop uses names such as __iter_keys__, and one nested directly in it has
      // depth 2 and gets __iter_keys_1__. Loops that follow one another may share names, because
      // each sets its hidden values before reading them.
      h.name = pool_.addName(fmt::format("__iter_{}_{}__", base, topLevelForInDepth_ - 1));
    }
    return h;
  };
  auto load = [&](const Hidden& h) {
    if (h.internal)
      emit(Opcode::kLoadVar, static_cast<int32_t>(h.slot), pos);
    else
      emit(Opcode::kLoadGlobal, h.name, pos);
  };
  auto store = [&](const Hidden& h) {
    if (h.internal)
      emit(Opcode::kStoreVar, static_cast<int32_t>(h.slot), pos);
    else
      emit(Opcode::kStoreGlobal, h.name, pos);
  };
  auto storeLoopVariable = [&](const std::string& name) {
    if (!inFn) {
      emit(Opcode::kStoreGlobal, pool_.addName(name), pos);
      return;
    }
    state_.symbolTable->Define(name);
    if (auto slot = defineVariable(name)) {
      emit(Opcode::kStoreVar, static_cast<int32_t>(*slot), pos);
    } else {
      // Both loop names are the same: the second store goes to the first one's slot.
      emitStore(name, pos);
    }
  };

  // The iterable is evaluated once and kept in a hidden value, so assigning to its variable in the
  // body does not change what is being walked.
  MORVITH_TRY(compileExpression(s->Iterable.get()), "failed to compile iterable: ");
  auto obj = makeHidden("obj");
  if (!obj) return Fail(obj.error());
  store(*obj);
  auto len = makeHidden("len");
  if (!len) return Fail(len.error());
  auto index = makeHidden("index");
  if (!index) return Fail(index.error());
  auto keys = makeHidden("keys");
  if (!keys) return Fail(keys.error());
  const size_t names = s->Identifiers.size();
  load(*obj);
  emit(Opcode::kIterKeys, static_cast<int32_t>(names), pos);
  store(*keys);
  // The length is found by calling the global len a single time before the loop, so the number of
  // passes is fixed at the start.
  emit(Opcode::kLoadGlobal, pool_.addName("len"), pos);
  load(*obj);
  emit(Opcode::kCall, 1, pos);
  store(*len);
  emit(Opcode::kLoadConst, pool_.addInteger(0), pos);
  store(*index);

  // The back jump comes here, past the setup, so each pass repeats just the index test. An empty
  // iterable fails 0 < 0 at once and the body never runs.
  int64_t start = instructionCount();
  enterLoop();
  load(*index);
  load(*len);
  emit(Opcode::kLt, pos);
  int64_t exit = emit(Opcode::kJumpIfFalse, pos);

  // More than two names never get here at run time: ITER_KEYS rejects them.
  int64_t skip = -1;
  if (names == 1 || names == 2) {
    if (inFn) enterScope();
    Status bodyStatus = [&]() -> Status {
      // kIterKey works on the keys and the index pushed here. It doubles as a jump, whose index is
      // kept so that a skipped pass can be sent to the increment.
      load(*keys);
      load(*index);
      skip = emit(Opcode::kIterKey, pos);
      storeLoopVariable(s->Identifiers[0]);
      if (names == 2) {
        load(*obj);
        // The value is looked up with the key just stored in the first name, so that store has to
        // come first.
        emitLoad(s->Identifiers[0], pos);
        emit(Opcode::kIndexGet, pos);
        storeLoopVariable(s->Identifiers[1]);
      }
      MORVITH_TRY(compileStatement(s->Body.get()), "failed to compile for-in body: ");
      return {};
    }();
    if (inFn) {
      Status closed = exitScope();
      if (bodyStatus && !closed) return closed;
    }
    if (!bodyStatus) return bodyStatus;
  }

  // Both a skipped key and a continue land on the increment. Sending them to the loop start
  // instead would test the same index again and never advance.
  int64_t next = instructionCount();
  if (skip >= 0) patchJump(skip);
  for (int64_t j : state_.loops.back().continueJumps)
    state_.instructions[static_cast<size_t>(j)].Operand = static_cast<int32_t>(next - j - 1);
  load(*index);
  emit(Opcode::kLoadConst, pool_.addInteger(1), pos);
  emit(Opcode::kAdd, pos);
  store(*index);
  int64_t back = instructionCount();
  emit(Opcode::kJump, static_cast<int32_t>(start - back - 1), pos);
  // Patched after the back jump, so that a failed index test leaves the loop.
  patchJump(exit);
  return exitLoop();
}

Status BytecodeCompiler::compileReturnStatement(const syntax::ReturnStatement* s) {
  const Position& pos = s->Pos();
  // A return always delivers one value: null when none is given, the value itself for one, and a
  // tuple for several, so "return a, b" pushes both and packs 2.
  if (s->Values.empty()) {
    emit(Opcode::kLoadConst, pool_.addNull(), pos);
  } else {
    for (const auto& v : s->Values)
      MORVITH_TRY(compileExpression(v.get()), "failed to compile return value: ");
    if (s->Values.size() > 1)
      emit(Opcode::kBuildTuple, static_cast<int32_t>(s->Values.size()), pos);
  }
  emit(Opcode::kReturn, pos);
  return {};
}

Status BytecodeCompiler::compileBreakStatement(const syntax::BreakStatement* s) {
  // The list of loops belongs to the function state, which compileFunction replaces, so a break
  // inside a function literal cannot reach a loop around the literal. A switch adds no entry, and
  // a break in a case therefore leaves the enclosing loop.
  if (state_.loops.empty()) return Fail("break statement outside of loop");
  int64_t j = emit(Opcode::kJump, s->Pos());
  state_.loops.back().breakJumps.push_back(j);
  return {};
}

Status BytecodeCompiler::compileContinueStatement(const syntax::ContinueStatement* s) {
  if (state_.loops.empty()) return Fail("continue statement outside of loop");
  // Recorded without a destination, because the update or increment code it must reach has not
  // been emitted yet.
  int64_t j = emit(Opcode::kJump, s->Pos());
  state_.loops.back().continueJumps.push_back(j);
  return {};
}

Status BytecodeCompiler::compileSwitchStatement(const syntax::SwitchStatement* s) {
  const Position& pos = s->Pos();
  // The subject stays on the stack while cases are tested, each test comparing a copy. It is
  // popped once on either route: before a matching body, or after the last case when none matched.
  MORVITH_TRY(compileExpression(s->Value.get()), "failed to compile switch value: ");
  std::vector<int64_t> toEnd;
  for (const auto& c : s->Cases) {
    if (!c) continue;
    // All values but the last jump into the body when equal; the last one falls through into
    // the body or jumps to the next case.
    std::vector<int64_t> toBody;
    int64_t toNext = -1;
    for (size_t v = 0; v < c->Values.size(); ++v) {
      emit(Opcode::kDup, pos);
      MORVITH_TRY(compileExpression(c->Values[v].get()), "failed to compile case value: ");
      emit(Opcode::kEq, pos);
      // For "case 1, 2" with the subject pushed at 0 and one instruction per value, the first test
      // fills 1 to 3, its false jump at 4 goes to 6 and the jump at 5 goes to the body at 10. The
      // second test fills 6 to 8 and its false jump at 9 leads to the next case.
      if (v + 1 < c->Values.size()) {
        int64_t skip = emit(Opcode::kJumpIfFalse, pos);
        toBody.push_back(emit(Opcode::kJump, pos));
        patchJump(skip);
      } else {
        toNext = emit(Opcode::kJumpIfFalse, pos);
      }
    }
    for (int64_t j : toBody) patchJump(j);
    // The subject goes before the body runs, so a break, continue or return in the body leaves no
    // stray value behind.
    emit(Opcode::kPop, pos);
    MORVITH_TRY(compileBlockStatement(c->Body.get()), "failed to compile case body: ");
    // Ends the case, as control does not run on into the next one. The jump for a failed test is
    // patched after it and so lands on the next case's first test.
    toEnd.push_back(emit(Opcode::kJump, pos));
    if (toNext >= 0) patchJump(toNext);
  }
  emit(Opcode::kPop, pos);
  if (s->Default)
    MORVITH_TRY(compileBlockStatement(s->Default.get()), "failed to compile default case: ");
  // Bodies that ran come out here, past both the pop of the subject, which they have already done,
  // and the default block.
  for (int64_t j : toEnd) patchJump(j);
  return {};
}

}  // namespace morvith::bytecode
