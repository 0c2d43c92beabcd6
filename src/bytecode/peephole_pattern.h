// The peephole optimizer's pattern model: operand tests, pattern slots, the safety conditions a
// match must satisfy, the pattern record with its builder methods, and the match record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytecode/instruction.h"
#include "value/value.h"

namespace morvith::bytecode {

enum class PatternCategory : int {
  kArithmetic = 0,
  kStack = 1,
  kControlFlow = 2,
  kRedundantOps = 3,
  kConstantProp = 4,
};

// "ARITHMETIC", "STACK", "CONTROL_FLOW", "REDUNDANT_OPS", "CONSTANT_PROP", else "UNKNOWN".
std::string_view PatternCategoryName(PatternCategory category);

enum class OperandType : int {
  kExact = 0,
  kVariable = 1,
  kRange = 2,
  kAny = 3,
  // A LOAD_CONST operand tested by the VALUE it indexes in the constant pool, never by its
  // position: pool slot 0 may well hold 10.
  kConstant = 4,
};

// The constant values a kConstant slot accepts.
enum class ConstantClass : uint8_t {
  kIntegerZero,
  kIntegerOne,
  kIntegerMinusOne,
  kTrue,    // the Boolean true
  kFalse,   // the Boolean false
  kTruthy,  // any value a conditional jump treats as true
  kFalsy,   // any value a conditional jump treats as false
};

bool ConstantInClass(const value::Value& v, ConstantClass cls);
std::string_view ConstantClassName(ConstantClass cls);

using Constants = std::vector<value::Value>;
// Variable name to the operand it was bound to; ordered, so it prints in ascending name order.
using Bindings = std::map<std::string, int32_t, std::less<>>;

// A slot's variable name, held in place: with no pointers in them, the catalogue's slots are
// plain read-only data that the loader has nothing to relocate in.
class SlotName {
 public:
  static constexpr size_t kMaxSize = 15;
  constexpr SlotName() = default;
  constexpr SlotName(std::string_view name) : size_(static_cast<uint8_t>(name.size())) {
    if (name.size() > kMaxSize) throw std::length_error("pattern variable name too long");
    for (size_t i = 0; i < name.size(); ++i) text_[i] = name[i];
  }
  constexpr SlotName(const char* name) : SlotName(std::string_view(name)) {}
  constexpr operator std::string_view() const { return {text_, size_}; }
  constexpr bool empty() const { return size_ == 0; }
  friend constexpr bool operator==(const SlotName& a, const SlotName& b) {
    return std::string_view(a) == std::string_view(b);
  }

 private:
  char text_[kMaxSize] = {};
  uint8_t size_ = 0;
};

struct OperandPattern {
  OperandType Type = OperandType::kAny;
  int32_t Value = 0;
  SlotName Variable;
  int32_t Min = 0;
  int32_t Max = 0;
  ConstantClass Constant = ConstantClass::kIntegerZero;

  static constexpr OperandPattern Exact(int32_t v) { return {OperandType::kExact, v, "", 0, 0}; }
  static constexpr OperandPattern Var(SlotName name) {
    return {OperandType::kVariable, 0, name, 0, 0};
  }
  static constexpr OperandPattern Range(int32_t lo, int32_t hi) {
    return {OperandType::kRange, 0, "", lo, hi};
  }
  static constexpr OperandPattern Any() { return {}; }
  // As an input: a constant of the class, bound to `name` when a name is given. As an output:
  // the bound index, or else the pool's first constant of the class.
  static constexpr OperandPattern ConstantOf(ConstantClass cls, SlotName name = {}) {
    return {OperandType::kConstant, 0, name, 0, 0, cls};
  }
};

struct PatternInstruction {
  bytecode::Opcode Opcode = bytecode::Opcode::kLoadConst;
  OperandPattern Operand;
  bool Optional = false;
};

// How many jumps land on each instruction of one list, counted once so that the window tests
// cost a few look-ups instead of a scan of the whole list.
class JumpTargetIndex {
 public:
  JumpTargetIndex() = default;
  explicit JumpTargetIndex(const Instructions& list);
  int count(int64_t index) const {
    return index >= 0 && static_cast<size_t>(index) < counts_.size()
               ? counts_[static_cast<size_t>(index)]
               : 0;
  }

 private:
  std::vector<int32_t> counts_;
};

// What a test may know besides the list: the module's constant pool (null when the caller has
// none) and the jump targets of the list (null: the list is scanned).
struct MatchContext {
  const Constants* constants = nullptr;
  const JumpTargetIndex* targets = nullptr;
};

// The number of jumps of the list that land on `index`.
int JumpsLandingOn(const Instructions& list, int64_t index, const MatchContext& ctx);

// A test over the window of up to four instructions that begins at the match's start.
class SafetyCondition {
 public:
  virtual ~SafetyCondition() = default;
  virtual bool Check(const Instructions& list, int start, const Bindings& bindings,
                     const MatchContext& ctx) const = 0;
  virtual std::string Description() const = 0;
};

using SafetyConditionPtr = std::shared_ptr<const SafetyCondition>;

// The stack effects of the window add up to exactly RequiredEffect.
class StackDepthCondition final : public SafetyCondition {
 public:
  constexpr explicit StackDepthCondition(int required) : RequiredEffect(required) {}
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext&) const override;
  std::string Description() const override;
  int RequiredEffect;
};

// No jump anywhere in the list targets an instruction of the window.
class NoJumpTargetsCondition final : public SafetyCondition {
 public:
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext&) const override;
  std::string Description() const override;
};

// Every variable access in the window uses an allowed operand (an empty list allows all).
class VariableScopeCondition final : public SafetyCondition {
 public:
  constexpr explicit VariableScopeCondition(std::vector<int32_t> allowed = {})
      : AllowedVariables(std::move(allowed)) {}
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext&) const override;
  std::string Description() const override;
  std::vector<int32_t> AllowedVariables;
};

// No jump outside the window lands inside it after its first instruction.
class ControlFlowSafetyCondition final : public SafetyCondition {
 public:
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext&) const override;
  std::string Description() const override;
};

// What the optimizer can prove about a value on the stack.
enum class KnownKind : uint8_t { kInteger, kFloat, kBoolean };

// The kind of the value on top of the stack when control reaches `start`, when the instruction
// before it certainly produced that value (nothing jumps to `start`) and its kind is certain.
std::optional<KnownKind> KnownKindBefore(const Instructions& list, int start,
                                         const MatchContext& ctx);

// An algebraic identity such as x + 0 == x holds only for some kinds of x (not for strings,
// not for floats in x + 0 where -0.0 + 0 is 0.0): the value the run works on must be proven to
// be of one of the allowed kinds.
class OperandKindCondition final : public SafetyCondition {
 public:
  // `allowed` lives as long as the condition (the catalogue's lists are constant data).
  constexpr explicit OperandKindCondition(std::span<const KnownKind> allowed)
      : AllowedKinds(allowed) {}
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext& ctx) const override;
  std::string Description() const override;
  std::span<const KnownKind> AllowedKinds;
};

// The pool must hold a constant of the class (for a replacement that loads one).
class ConstantAvailableCondition final : public SafetyCondition {
 public:
  constexpr explicit ConstantAvailableCondition(ConstantClass cls) : Class(cls) {}
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext& ctx) const override;
  std::string Description() const override;
  ConstantClass Class;
};

// Reading an unwritten local fails at run time, so a load may only be dropped when the same
// straight-line block has already written that local.
class VariableWrittenCondition final : public SafetyCondition {
 public:
  bool Check(const Instructions& list, int start, const Bindings&,
             const MatchContext&) const override;
  std::string Description() const override;
};

// A rewrite pattern. A pattern of the catalogue knows its texts, slots and conditions by its
// place in the catalogue's constant arrays, so the catalogue holds no pointers for the loader to
// rewrite at every start; one made at run time (OwnedPattern) points at what it holds.
class OptimizationPattern {
 public:
  std::string_view Name() const { return parts_ ? parts_->name : CatalogueName(index_); }
  std::string_view Description() const {
    return parts_ ? parts_->description : CatalogueDescription(index_);
  }
  std::span<const PatternInstruction> InputPattern() const {
    return parts_ ? parts_->input : CatalogueInput(index_);
  }
  std::span<const PatternInstruction> OutputPattern() const {
    return parts_ ? parts_->output : CatalogueOutput(index_);
  }
  std::span<const SafetyCondition* const> Conditions() const {
    return parts_ ? parts_->conditions : CatalogueConditions(index_);
  }

  int Priority = 0;
  PatternCategory Category = PatternCategory::kArithmetic;

 protected:
  struct Parts {
    std::string_view name;
    std::string_view description;
    std::span<const PatternInstruction> input;
    std::span<const PatternInstruction> output;
    std::span<const SafetyCondition* const> conditions;
  };

  // A pattern of the catalogue, the index-th.
  constexpr OptimizationPattern(uint16_t index, int priority, PatternCategory category)
      : Priority(priority), Category(category), index_(index) {}
  explicit OptimizationPattern(const Parts* parts) : parts_(parts) {}

 private:
  // Defined with the catalogue.
  static std::string_view CatalogueName(uint16_t index);
  static std::string_view CatalogueDescription(uint16_t index);
  static std::span<const PatternInstruction> CatalogueInput(uint16_t index);
  static std::span<const PatternInstruction> CatalogueOutput(uint16_t index);
  static std::span<const SafetyCondition* const> CatalogueConditions(uint16_t index);

  const Parts* parts_ = nullptr;
  uint16_t index_ = 0;
};

using PatternPtr = std::shared_ptr<const OptimizationPattern>;

// A pattern made while the program runs, holding what its pattern record points at. It is made
// and used behind a pointer and never copied, so those views stay valid.
class OwnedPattern final : public OptimizationPattern {
 public:
  OwnedPattern(std::string name, std::string description, int priority = 0,
               PatternCategory category = PatternCategory::kArithmetic);
  OwnedPattern(const OwnedPattern&) = delete;
  OwnedPattern& operator=(const OwnedPattern&) = delete;

  OwnedPattern& AddInputInstruction(Opcode op, OperandPattern operand, bool optional = false);
  OwnedPattern& AddOutputInstruction(Opcode op, OperandPattern operand);
  OwnedPattern& AddSafetyCondition(SafetyConditionPtr condition);

 private:
  void repoint();

  std::string name_;
  std::string description_;
  std::vector<PatternInstruction> input_;
  std::vector<PatternInstruction> output_;
  std::vector<SafetyConditionPtr> owned_;
  std::vector<const SafetyCondition*> conditions_;
  Parts held_;
};

struct MatchResult {
  PatternPtr Pattern;
  int StartIndex = 0;
  int Length = 0;
  Bindings Operands;
};

// The optimizer's own fixed stack effect of an opcode, independent of the operand.
int PeepholeStackEffect(Opcode op);

// True for JUMP, JUMP_IF_FALSE and JUMP_IF_TRUE.
inline bool IsJumpInstruction(Opcode op) { return IsJump(op); }

// The end (exclusive) of the condition window that begins at start.
inline int WindowEnd(const Instructions& list, int start) {
  int64_t end = static_cast<int64_t>(start) + 4;
  return static_cast<int>(std::min<int64_t>(end, static_cast<int64_t>(list.size())));
}

}  // namespace morvith::bytecode
