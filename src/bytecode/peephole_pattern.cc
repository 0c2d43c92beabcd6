// Safety conditions, constant classes and the pattern builder methods.
#include "bytecode/peephole_pattern.h"

#include <fmt/format.h>

#include "value/operators.h"

namespace morvith::bytecode {

namespace {

bool IsJumpTarget(const Instructions& list, int64_t index, const MatchContext& ctx) {
  return JumpsLandingOn(list, index, ctx) > 0;
}

// The list covers local and global variables only, so kGetFree and kSetFree are not counted as
// variable accesses.
bool IsVariableAccess(Opcode op) {
  return op == Opcode::kLoadVar || op == Opcode::kStoreVar || op == Opcode::kLoadGlobal ||
         op == Opcode::kStoreGlobal;
}

std::string_view KnownKindName(KnownKind kind) {
  switch (kind) {
    case KnownKind::kInteger:
      return "integer";
    case KnownKind::kFloat:
      return "float";
    case KnownKind::kBoolean:
      return "boolean";
  }
  // Reached only if the value is not one of the enumerators, for example after a cast from another
  // integer.
  return "?";
}

}  // namespace

// The table has one slot more than the list because a jump may land just past the last
// instruction: a list of 5 gets slots 0 to 5. Targets outside that range are dropped, which also
// keeps the increment inside the table. The counts are taken once, so an index built before the
// list was edited no longer describes it.
JumpTargetIndex::JumpTargetIndex(const Instructions& list) : counts_(list.size() + 1, 0) {
  for (size_t j = 0; j < list.size(); ++j) {
    if (!IsJumpInstruction(list[j].Op)) continue;
    int64_t target = JumpTarget(static_cast<int64_t>(j), list[j].Operand);
    if (target >= 0 && target <= static_cast<int64_t>(list.size()))
      ++counts_[static_cast<size_t>(target)];
  }
}

// When the context carries an index, its count is returned without looking at the list, so the
// index must have been built from this same list in its present state. Without one, every call
// walks the whole list.
int JumpsLandingOn(const Instructions& list, int64_t index, const MatchContext& ctx) {
  if (ctx.targets != nullptr) return ctx.targets->count(index);
  int n = 0;
  for (size_t j = 0; j < list.size(); ++j) {
    if (IsJumpInstruction(list[j].Op) &&
        JumpTarget(static_cast<int64_t>(j), list[j].Operand) == index) {
      ++n;
    }
  }
  return n;
}

std::string_view PatternCategoryName(PatternCategory category) {
  switch (category) {
    case PatternCategory::kArithmetic:
      return "ARITHMETIC";
    case PatternCategory::kStack:
      return "STACK";
    case PatternCategory::kControlFlow:
      return "CONTROL_FLOW";
    case PatternCategory::kRedundantOps:
      return "REDUNDANT_OPS";
    case PatternCategory::kConstantProp:
      return "CONSTANT_PROP";
  }
  return "UNKNOWN";
}

// The integer and Boolean classes check the kind before reading the value, so a constant of
// another kind is turned down and never read as the wrong kind. kTruthy and kFalsy accept any kind
// and are exact opposites, since both rest on value::IsFalsy.
bool ConstantInClass(const value::Value& v, ConstantClass cls) {
  switch (cls) {
    case ConstantClass::kIntegerZero:
      return v.isInteger() && v.asInteger() == 0;
    case ConstantClass::kIntegerOne:
      return v.isInteger() && v.asInteger() == 1;
    case ConstantClass::kIntegerMinusOne:
      return v.isInteger() && v.asInteger() == -1;
    case ConstantClass::kTrue:
      return v.isBoolean() && v.asBoolean();
    case ConstantClass::kFalse:
      return v.isBoolean() && !v.asBoolean();
    case ConstantClass::kTruthy:
      return !value::IsFalsy(v);
    case ConstantClass::kFalsy:
      return value::IsFalsy(v);
  }
  return false;
}

std::string_view ConstantClassName(ConstantClass cls) {
  switch (cls) {
    case ConstantClass::kIntegerZero:
      return "integer 0";
    case ConstantClass::kIntegerOne:
      return "integer 1";
    case ConstantClass::kIntegerMinusOne:
      return "integer -1";
    case ConstantClass::kTrue:
      return "true";
    case ConstantClass::kFalse:
      return "false";
    case ConstantClass::kTruthy:
      return "a true condition";
    case ConstantClass::kFalsy:
      return "a false condition";
  }
  return "?";
}

// The figures do not depend on operands: kCall counts -1 whatever its argument count, and
// kBuildArray counts +1 whatever its element count. StackDepthCondition adds these figures up, so
// changing one changes which matches that condition accepts. For example, kLoadVar, kLoadConst,
// kAdd gives 1 + 1 - 1 = 1.
int PeepholeStackEffect(Opcode op) {
  switch (op) {
    case Opcode::kIndexSet:
    case Opcode::kFieldSet:
      return -3;
    case Opcode::kStoreVar:
    case Opcode::kStoreGlobal:
    case Opcode::kSetFree:
    case Opcode::kAdd:
    case Opcode::kSub:
    case Opcode::kMul:
    case Opcode::kDiv:
    case Opcode::kMod:
    case Opcode::kPow:
    case Opcode::kFloorDiv:
    case Opcode::kBitAnd:
    case Opcode::kBitOr:
    case Opcode::kBitXor:
    case Opcode::kLeftShift:
    case Opcode::kRightShift:
    case Opcode::kEq:
    case Opcode::kNeq:
    case Opcode::kLt:
    case Opcode::kGt:
    case Opcode::kLte:
    case Opcode::kGte:
    case Opcode::kAnd:
    case Opcode::kOr:
    case Opcode::kJumpIfFalse:
    case Opcode::kJumpIfTrue:
    case Opcode::kCall:
    case Opcode::kReturn:
    case Opcode::kDefer:
    case Opcode::kIndexGet:
    case Opcode::kFieldGet:
    case Opcode::kPop:
      return -1;
    case Opcode::kLoadConst:
    case Opcode::kLoadVar:
    case Opcode::kLoadGlobal:
    case Opcode::kGetFree:
    case Opcode::kCurrentClosure:
    case Opcode::kBuildArray:
    case Opcode::kBuildMap:
    case Opcode::kBuildStruct:
    case Opcode::kBuildTuple:
    case Opcode::kDup:
      return 1;
    // Opcodes not listed above, such as kNot and kBitNot, count as neutral. A new opcode that
    // moves the stack needs its own case, or it will silently count as 0.
    default:
      return 0;
  }
}

// The sum runs over the whole window, not just the instructions the pattern matched, so what
// follows a short match counts too. With start 8 in a list of 10, only instructions 8 and 9 are
// added. An empty window sums to 0.
bool StackDepthCondition::Check(const Instructions& list, int start, const Bindings&,
                                const MatchContext& ctx) const {
  int sum = 0;
  for (int i = std::max(start, 0); i < WindowEnd(list, start); ++i)
    sum += PeepholeStackEffect(list[i].Op);
  return sum == RequiredEffect;
}

std::string StackDepthCondition::Description() const {
  return fmt::format("Stack effect must be {}", RequiredEffect);
}

// This is stricter than ControlFlowSafetyCondition: a jump to the window's first instruction also
// fails it, and so does a jump that starts inside the window.
bool NoJumpTargetsCondition::Check(const Instructions& list, int start, const Bindings&,
                                   const MatchContext& ctx) const {
  const int end = WindowEnd(list, start);
  for (int64_t t = std::max(start, 0); t < end; ++t) {
    if (IsJumpTarget(list, t, ctx)) return false;
  }
  return true;
}

std::string NoJumpTargetsCondition::Description() const {
  return "No jump targets within instruction sequence";
}

// Local and global accesses are compared with the same list of operands, so an allowed 3 admits
// both kLoadVar 3 and kLoadGlobal 3. Instructions that are not variable accesses are ignored.
bool VariableScopeCondition::Check(const Instructions& list, int start, const Bindings&,
                                   const MatchContext& ctx) const {
  if (AllowedVariables.empty()) return true;
  for (int i = std::max(start, 0); i < WindowEnd(list, start); ++i) {
    if (!IsVariableAccess(list[i].Op)) continue;
    if (std::find(AllowedVariables.begin(), AllowedVariables.end(), list[i].Operand) ==
        AllowedVariables.end()) {
      return false;
    }
  }
  return true;
}

std::string VariableScopeCondition::Description() const {
  if (AllowedVariables.empty()) return "All variables allowed in scope";
  return fmt::format("Only variables [{}] allowed in scope", fmt::join(AllowedVariables, ", "));
}

bool ControlFlowSafetyCondition::Check(const Instructions& list, int start, const Bindings&,
                                       const MatchContext& ctx) const {
  // Jumps landing after the window's first instruction, less those that start in the window.
  const int end = WindowEnd(list, start);
  int landing = 0;
  // The count begins at start + 1 because a jump to the first instruction still runs the whole
  // sequence. With start 10 and a window of 10 to 13, jumps from 11 and from 40 that both land on
  // 13 make landing 2. The second loop takes off the one from 11, and the remaining 1 refuses the
  // match.
  for (int64_t t = static_cast<int64_t>(start) + 1; t < end; ++t)
    landing += JumpsLandingOn(list, t, ctx);
  for (int64_t j = std::max(start, 0); j < end; ++j) {
    const Instruction& in = list[static_cast<size_t>(j)];
    if (!IsJumpInstruction(in.Op)) continue;
    int64_t target = JumpTarget(j, in.Operand);
    // The bounds must stay the same as in the counting loop, so that each jump subtracted here was
    // counted there.
    if (target > start && target < end) --landing;
  }
  return landing == 0;
}

std::string ControlFlowSafetyCondition::Description() const {
  return "Control flow transformation is safe (no external jumps to middle of sequence)";
}

// Only the single instruction before `start` is examined, with no tracing further back. An empty
// result means the kind is not proven, not that it is some other kind.
std::optional<KnownKind> KnownKindBefore(const Instructions& list, int start,
                                         const MatchContext& ctx) {
  const Constants* constants = ctx.constants;
  // `start` may equal the list size, since only the instruction at start - 1 is read.
  if (start < 1 || static_cast<size_t>(start) > list.size()) return std::nullopt;
  // Control that reached `start` by a jump bypassed the producer below.
  if (IsJumpTarget(list, start, ctx)) return std::nullopt;
  const Instruction& producer = list[static_cast<size_t>(start - 1)];
  switch (producer.Op) {
    case Opcode::kLoadConst: {
      // The operand is an index into the pool, so it proves something only when there is a pool
      // and the index lies within it.
      if (constants == nullptr || producer.Operand < 0 ||
          static_cast<size_t>(producer.Operand) >= constants->size()) {
        return std::nullopt;
      }
      const value::Value& v = (*constants)[static_cast<size_t>(producer.Operand)];
      if (v.isInteger()) return KnownKind::kInteger;
      if (v.isFloat()) return KnownKind::kFloat;
      if (v.isBoolean()) return KnownKind::kBoolean;
      return std::nullopt;
    }
    // Comparisons, `and`, `or` and `not` give a Boolean or fail.
    case Opcode::kEq:
    case Opcode::kNeq:
    case Opcode::kLt:
    case Opcode::kGt:
    case Opcode::kLte:
    case Opcode::kGte:
    case Opcode::kAnd:
    case Opcode::kOr:
    case Opcode::kNot:
      return KnownKind::kBoolean;
    // Bitwise operators give an Integer or fail.
    case Opcode::kBitAnd:
    case Opcode::kBitOr:
    case Opcode::kBitXor:
    case Opcode::kLeftShift:
    case Opcode::kRightShift:
    case Opcode::kBitNot:
      return KnownKind::kInteger;
    // Arithmetic such as kAdd ends up here, so a sum is not proven even when both of its operands
    // are integer constants. Variable loads are not proven either.
    default:
      return std::nullopt;
  }
}

// The value tested is the one already on the stack before the match begins. For a match starting
// at the second instruction of kLoadConst (5), kLoadConst (0), kAdd, the first load proves
// kInteger. An unproven kind fails, and an empty AllowedKinds refuses everything.
bool OperandKindCondition::Check(const Instructions& list, int start, const Bindings&,
                                 const MatchContext& ctx) const {
  std::optional<KnownKind> kind = KnownKindBefore(list, start, ctx);
  if (!kind) return false;
  return std::find(AllowedKinds.begin(), AllowedKinds.end(), *kind) != AllowedKinds.end();
}

std::string OperandKindCondition::Description() const {
  std::vector<std::string_view> names;
  for (KnownKind k : AllowedKinds) names.push_back(KnownKindName(k));
  return fmt::format("Operand must be a proven {}", fmt::join(names, " or "));
}

bool ConstantAvailableCondition::Check(const Instructions&, int, const Bindings&,
                                       const MatchContext& ctx) const {
  const Constants* constants = ctx.constants;
  if (constants == nullptr) return false;
  for (const value::Value& v : *constants) {
    if (ConstantInClass(v, Class)) return true;
  }
  return false;
}

std::string ConstantAvailableCondition::Description() const {
  return fmt::format("Constant pool must hold {}", ConstantClassName(Class));
}

// Walks backwards from the load to find a kStoreVar with the same operand that must have run
// before it. With kStoreVar 2 at index 10 and kLoadVar 2 at 13, k goes 13, 12, 11, and at 11 the
// store is found. Any doubt on the way gives false, which keeps the load.
bool VariableWrittenCondition::Check(const Instructions& list, int start, const Bindings&,
                                     const MatchContext& ctx) const {
  if (start < 0 || static_cast<size_t>(start) >= list.size()) return false;
  const Instruction& load = list[static_cast<size_t>(start)];
  if (load.Op != Opcode::kLoadVar) return false;
  // A bounded look-back keeps matching linear on long top-level lists.
  constexpr int kLookBack = 64;
  // k - 1 is the instruction examined, so the search covers at most the 64 instructions before the
  // load. A store further back is not found.
  for (int k = start; k >= 1 && start - k < kLookBack; --k) {
    // This has to come before the look at k - 1: a jump landing on k arrives without having run
    // the store there. A jump onto the store itself does no harm, because the store then runs.
    if (IsJumpTarget(list, k, ctx)) return false;
    const Instruction& before = list[static_cast<size_t>(k - 1)];
    if (IsJumpInstruction(before.Op) || before.Op == Opcode::kReturn ||
        before.Op == Opcode::kHalt) {
      return false;
    }
    if (before.Op == Opcode::kStoreVar && before.Operand == load.Operand) return true;
  }
  return false;
}

std::string VariableWrittenCondition::Description() const {
  return "Variable must be written earlier in the same block";
}

// The base class gets the address of held_ before that member is constructed. This is allowed
// because only the pointer is kept, and nothing may read through it until repoint() has run in the
// body.
OwnedPattern::OwnedPattern(std::string name, std::string description, int priority,
                           PatternCategory category)
    : OptimizationPattern(&held_), name_(std::move(name)), description_(std::move(description)) {
  Priority = priority;
  Category = category;
  repoint();
}

OwnedPattern& OwnedPattern::AddInputInstruction(Opcode op, OperandPattern operand,
                                                bool optional) {
  input_.push_back(PatternInstruction{op, operand, optional});
  // push_back may move the vector's elements, which would leave the span in held_ pointing at
  // freed memory. For the same reason, a span that a caller took from InputPattern() must not be
  // used after another instruction is added.
  repoint();
  return *this;
}

OwnedPattern& OwnedPattern::AddOutputInstruction(Opcode op, OperandPattern operand) {
  output_.push_back(PatternInstruction{op, operand, false});
  repoint();
  return *this;
}

OwnedPattern& OwnedPattern::AddSafetyCondition(SafetyConditionPtr condition) {
  // The raw pointer must be taken before the move on the next line, which leaves `condition` null.
  // owned_ keeps the object alive for as long as conditions_ points at it.
  conditions_.push_back(condition.get());
  owned_.push_back(std::move(condition));
  repoint();
  return *this;
}

// Every change to a string or vector that held_ views must be followed by this call, or the base
// class accessors return stale views.
void OwnedPattern::repoint() {
  held_ = Parts{name_, description_, input_, output_, conditions_};
}

}  // namespace morvith::bytecode
