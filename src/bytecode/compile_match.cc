// Match expressions: a chain of pattern tests over the subject kept on the stack.
//
// Each arm works on a copy of the subject. A pattern test consumes the value on top of the stack
// and either falls through (matched, names bound) or jumps to a failure pad. A failed test may
// leave element values of array and tuple patterns above the subject; the pads after each arm
// pop exactly as many as the failing jump left, then continue with the next arm.
//
// A failed arm binds nothing. Elements are tested last to first, so in `[2, x]` the 2 would be
// tested after x was stored; such an arm tests the whole pattern first without binding, then
// takes a second copy of the subject apart for the names only.
#include <fmt/format.h>

#include "base/stack_guard.h"
#include "bytecode/compiler.h"
#include "bytecode/compiler_util.h"

namespace morvith::bytecode {

using syntax::NodeKind;

struct BytecodeCompiler::PatternContext {
  // Failure jumps with the number of values they leave above the subject.
  std::vector<std::pair<int64_t, int64_t>> failures;
  // For a name bound more than once in one pattern, the identifier pattern whose binding wins
  // (the last in source order; elements are tested last to first).
  StringMap<const syntax::IdentifierPattern*> lastBinding;
  Position pos;  // the match expression's
  enum class Pass { kTestAndBind, kTestOnly, kBindOnly } pass = Pass::kTestAndBind;
};

namespace {

void collectBindings(const syntax::Pattern* p, StringMap<const syntax::IdentifierPattern*>& last) {
  if (p == nullptr) return;
  if (const auto* id = syntax::As<syntax::IdentifierPattern>(p)) {
    last[id->Name] = id;
    return;
  }
  const std::vector<std::unique_ptr<syntax::Pattern>>* elements = nullptr;
  if (const auto* a = syntax::As<syntax::ArrayPattern>(p)) elements = &a->Elements;
  if (const auto* t = syntax::As<syntax::TuplePattern>(p)) elements = &t->Elements;
  if (elements)
    for (const auto& e : *elements) collectBindings(e.get(), last);
}

// Whether a test that can fail comes after a name is stored, in the order the tests are emitted
// (array and tuple elements from the last to the first).
bool refutableAfterBinding(const syntax::Pattern* p, bool& bound) {
  if (p == nullptr) return bound;
  switch (p->Kind()) {
    case NodeKind::kWildcardPattern:
      return false;
    case NodeKind::kIdentifierPattern:
      bound = true;
      return false;
    case NodeKind::kArrayPattern:
    case NodeKind::kTuplePattern: {
      if (bound) return true;
      const auto& elements = p->Kind() == NodeKind::kArrayPattern
                                 ? static_cast<const syntax::ArrayPattern*>(p)->Elements
                                 : static_cast<const syntax::TuplePattern*>(p)->Elements;
      for (size_t i = elements.size(); i-- > 0;)
        if (refutableAfterBinding(elements[i].get(), bound)) return true;
      return false;
    }
    default:
      return bound;
  }
}

}  // namespace

// Tests the value on top of the stack; `depth` counts the values above the subject, this one
// included.
Status BytecodeCompiler::compilePatternTest(const syntax::Pattern* p, int64_t depth,
                                            PatternContext& ctx) {
  if (base::StackNearlyExhausted()) return Fail("program nesting too deep to compile");
  const Position& pos = ctx.pos;
  const bool bindOnly = ctx.pass == PatternContext::Pass::kBindOnly;
  if (bindOnly && (p == nullptr || (p->Kind() != NodeKind::kIdentifierPattern &&
                                    p->Kind() != NodeKind::kArrayPattern &&
                                    p->Kind() != NodeKind::kTuplePattern))) {
    // Already tested and binding nothing: the value only needs to go.
    emit(Opcode::kPop, pos);
    return {};
  }
  if (p == nullptr) {
    // An absent pattern never matches.
    ctx.failures.emplace_back(emit(Opcode::kJump, pos), depth - 1);
    return {};
  }
  switch (p->Kind()) {
    case NodeKind::kWildcardPattern:
      emit(Opcode::kPop, pos);
      return {};
    case NodeKind::kIdentifierPattern: {
      const auto* id = static_cast<const syntax::IdentifierPattern*>(p);
      auto it = ctx.lastBinding.find(id->Name);
      if (ctx.pass == PatternContext::Pass::kTestOnly ||
          (it != ctx.lastBinding.end() && it->second != id)) {
        emit(Opcode::kPop, pos);
        return {};
      }
      return emitBinding(id->Name, pos);
    }
    case NodeKind::kLiteralPattern: {
      const auto* lit = static_cast<const syntax::LiteralPattern*>(p);
      MORVITH_TRY(compileExpression(lit->Value.get()), "failed to compile literal pattern: ");
      emit(Opcode::kEq, pos);
      ctx.failures.emplace_back(emit(Opcode::kJumpIfFalse, pos), depth - 1);
      return {};
    }
    case NodeKind::kArrayPattern:
    case NodeKind::kTuplePattern: {
      const bool isArray = p->Kind() == NodeKind::kArrayPattern;
      const auto& elements = isArray ? static_cast<const syntax::ArrayPattern*>(p)->Elements
                                     : static_cast<const syntax::TuplePattern*>(p)->Elements;
      const int64_t n = static_cast<int64_t>(elements.size());
      emit(isArray ? Opcode::kMatchArray : Opcode::kMatchTuple, static_cast<int32_t>(n), pos);
      if (bindOnly)
        emit(Opcode::kPop, pos);  // the shape was tested already: always true here
      else
        ctx.failures.emplace_back(emit(Opcode::kJumpIfFalse, pos), depth - 1 + n);
      // The elements lie first-deepest: test from the top down.
      for (int64_t i = n; i >= 1; --i)
        MORVITH_TRY(
            compilePatternTest(elements[static_cast<size_t>(i - 1)].get(), depth - 1 + i, ctx), "");
      return {};
    }
    default:
      emit(Opcode::kPop, pos);
      ctx.failures.emplace_back(emit(Opcode::kJump, pos), depth - 1);
      return {};
  }
}

Status BytecodeCompiler::compileMatchExpression(const syntax::MatchExpression* e) {
  const Position& pos = e->Pos();
  MORVITH_TRY(compileExpression(e->Value.get()), "failed to compile match value: ");
  std::vector<int64_t> toEnd;
  bool endedWithWildcard = false;
  for (const auto& arm : e->Arms) {
    if (!arm) continue;
    const syntax::Pattern* pattern = arm->Pat.get();
    const NodeKind kind = pattern ? pattern->Kind() : NodeKind::kWildcardPattern;
    std::string_view bodyError;
    switch (kind) {
      case NodeKind::kWildcardPattern:
        bodyError = "failed to compile wildcard arm body: ";
        break;
      case NodeKind::kIdentifierPattern:
        bodyError = "failed to compile identifier pattern arm body: ";
        break;
      case NodeKind::kLiteralPattern:
        bodyError = "failed to compile literal pattern arm body: ";
        break;
      case NodeKind::kArrayPattern:
        bodyError = "failed to compile array pattern arm body: ";
        break;
      case NodeKind::kTuplePattern:
        bodyError = "failed to compile tuple pattern arm body: ";
        break;
      default:
        bodyError = "failed to compile match arm body: ";
        break;
    }

    // An unguarded wildcard takes the subject's place: the arms after it are unreachable.
    if (pattern != nullptr && kind == NodeKind::kWildcardPattern && !arm->Guard) {
      emit(Opcode::kPop, pos);
      MORVITH_TRY(compileExpression(arm->Body.get()), bodyError);
      endedWithWildcard = true;
      break;
    }

    PatternContext ctx;
    ctx.pos = pos;
    if (pattern != nullptr && kind != NodeKind::kWildcardPattern) {
      collectBindings(pattern, ctx.lastBinding);
      bool bound = false;
      const bool twoPasses = refutableAfterBinding(pattern, bound);
      if (twoPasses) {
        ctx.pass = PatternContext::Pass::kTestOnly;
        emit(Opcode::kDup, pos);
        MORVITH_TRY(compilePatternTest(pattern, 1, ctx), "");
        ctx.pass = PatternContext::Pass::kBindOnly;
      }
      emit(Opcode::kDup, pos);
      MORVITH_TRY(compilePatternTest(pattern, 1, ctx), "");
    } else if (pattern == nullptr) {
      ctx.failures.emplace_back(emit(Opcode::kJump, pos), 0);
    }
    if (arm->Guard) {
      MORVITH_TRY(compileExpression(arm->Guard.get()), "failed to compile match guard: ");
      ctx.failures.emplace_back(emit(Opcode::kJumpIfFalse, pos), 0);
    }
    emit(Opcode::kPop, pos);
    MORVITH_TRY(compileExpression(arm->Body.get()), bodyError);
    toEnd.push_back(emit(Opcode::kJump, pos));

    // Failure pads: the deepest first, each POP falling through to the shallower ones.
    int64_t deepest = 0;
    for (const auto& [jump, d] : ctx.failures) deepest = std::max(deepest, d);
    std::vector<int64_t> padAt(static_cast<size_t>(deepest) + 1, 0);
    for (int64_t d = deepest; d >= 1; --d) {
      padAt[static_cast<size_t>(d)] = instructionCount();
      emit(Opcode::kPop, pos);
    }
    padAt[0] = instructionCount();
    for (const auto& [jump, d] : ctx.failures)
      state_.instructions[static_cast<size_t>(jump)].Operand =
          static_cast<int32_t>(padAt[static_cast<size_t>(d)] - jump - 1);

    // An unguarded name binds anything: the arms after it are unreachable.
    if (kind == NodeKind::kIdentifierPattern && !arm->Guard) break;
  }
  if (!endedWithWildcard) {
    emit(Opcode::kPop, pos);
    emit(Opcode::kLoadConst,
         pool_.addConstant(value::MakeError("no pattern matched in match expression")), pos);
  }
  for (int64_t j : toEnd) patchJump(j);
  return {};
}

}  // namespace morvith::bytecode
