// Preparing run forms: compiler-internal variables into frame slots, then runs of instructions
// replaced by fused instructions (see fused_code.h).
#include "vm/fused_code.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

namespace morvith::vm {

using bytecode::CompiledFunction;
using bytecode::Instruction;
using bytecode::Opcode;

namespace {

#define MORVITH_FUSED_OPCODE(form, name, opcode) Opcode::opcode,
constexpr Opcode kArithOps[] = {MORVITH_FUSED_ARITH_OPS(MORVITH_FUSED_OPCODE, _)};
constexpr Opcode kCompareOps[] = {MORVITH_FUSED_COMPARE_OPS(MORVITH_FUSED_OPCODE, _)};
#undef MORVITH_FUSED_OPCODE
static_assert(std::size(kArithOps) == kFusedArithOps);
static_assert(std::size(kCompareOps) == kFusedCompareOps);

// Form numbers, in the order of MORVITH_FUSED_ARITH_FORMS and MORVITH_FUSED_COMPARE_FORMS.
enum ArithForm { kVV, kVK, kSV, kSK, kVVSt, kVKSt, kSVSt, kSKSt, kSSt };
enum CompareForm { kVVJ, kVKJ, kSVJ, kSKJ, kCVV, kCVK };

int IndexIn(const Opcode* ops, int n, Opcode op) {
  for (int i = 0; i < n; ++i)
    if (ops[i] == op) return i;
  return -1;
}
int ArithIndex(Opcode op) { return IndexIn(kArithOps, kFusedArithOps, op); }
// A binary arithmetic or bitwise operator, fused or not.
bool Arithmetic(Opcode op) { return ArithIndex(op) >= 0 || op == Opcode::kFloorDiv; }
int CompareIndex(Opcode op) { return IndexIn(kCompareOps, kFusedCompareOps, op); }
// The ordering operators in kAndFloatOrderShift's order (LT, GT, LTE, GTE): 0 to 3, or -1.
int FloatOrder(Opcode op) {
  int c = CompareIndex(op);
  return c >= 2 ? c - 2 : -1;
}

uint8_t ArithOpcode(int form, int op) {
  if (form != kSSt && op > kFusedOrIndex) op = kFusedOrIndex;
  return static_cast<uint8_t>(kFusedArithBase + form * kFusedArithOps + op);
}

// The local slots that the code stores floats to and nothing known to be another kind: a float
// constant, or an operator of + - * / with a float operand (a constant or such a local), stored
// by STORE_VAR; and parameters declared float64 that get nothing else. Values read any other way
// (calls, elements, fields) are unknown and leave a slot as it is, but a local holding only such
// values counts as a float where the code combines it with a float by + - * / or orders it
// against one (`dx := b[0] - c[0]` used in `dx * mag`, `d` from a call tested by `d > 0.0`),
// directly or through + - * / of unknown values (`(d2 * d) * mag`), but not as a divisor
// (`1.0 / (i * j + 1)` of integers). A guess only, for the order
// of a fused operator's tests.
std::vector<bool> FloatLocals(const CompiledFunction& fn, const std::vector<Instruction>& code,
                              int64_t slots) {
  enum Kind : uint8_t { kUnknown, kFloatKind, kOther };
  std::vector<bool> isFloat(static_cast<size_t>(slots), false);
  if (!fn.unit) return isFloat;
  const auto& pool = fn.unit->Constants;
  auto floatConstant = [&pool](const Instruction& in) {
    return in.Op == Opcode::kLoadConst && in.Operand >= 0 &&
           static_cast<size_t>(in.Operand) < pool.size() && pool[in.Operand].isFloat();
  };
  for (int64_t p = 0; p < fn.paramCount && p < 64 && p < slots; ++p) {
    if (fn.floatParams >> p & 1) isFloat[static_cast<size_t>(p)] = true;
  }
  // Floats come from float constants and parameters only: code without either has none.
  if (fn.floatParams == 0 && std::none_of(code.begin(), code.end(), floatConstant)) {
    return isFloat;
  }
  std::vector<bool> other(static_cast<size_t>(slots), false);
  std::vector<bool> target(code.size() + 1, false);
  for (size_t i = 0; i < code.size(); ++i) {
    if (!bytecode::IsJump(code[i].Op)) continue;
    int64_t t = bytecode::JumpTarget(static_cast<int64_t>(i), code[i].Operand);
    if (t >= 0 && t <= static_cast<int64_t>(code.size())) target[t] = true;
  }
  auto slot = [&](const Instruction& in) {
    return in.Operand >= 0 && in.Operand < slots ? static_cast<size_t>(in.Operand) : SIZE_MAX;
  };
  // A value on the abstract stack: its kind, and while unknown, the first locals whose values
  // it was computed from by + - * / (those a float beside it marks).
  constexpr int kSources = 4;
  struct Entry {
    Kind kind = kUnknown;
    uint8_t count = 0;
    uint32_t sources[kSources] = {};
  };
  // Each pass carries the kinds one local further (t := x * y; u := t + 1.0), up to four.
  bool changed = true;
  for (int pass = 0; pass < 4 && changed; ++pass) {
    changed = false;
    std::vector<Entry> stack;
    auto pop = [&stack] {
      if (stack.empty()) return Entry{};
      Entry e = stack.back();
      stack.pop_back();
      return e;
    };
    // The unknown locals behind e are used as floats.
    auto markSources = [&](const Entry& e) {
      for (int k = 0; k < e.count; ++k) {
        size_t s = e.sources[k];
        if (!isFloat[s] && !other[s]) isFloat[s] = changed = true;
      }
    };
    for (size_t i = 0; i < code.size(); ++i) {
      if (target[i]) stack.clear();
      const Instruction& in = code[i];
      switch (in.Op) {
        case Opcode::kLoadConst: {
          Entry e;
          if (in.Operand >= 0 && static_cast<size_t>(in.Operand) < pool.size()) {
            e.kind = pool[in.Operand].isFloat() ? kFloatKind : kOther;
          }
          stack.push_back(e);
          break;
        }
        case Opcode::kLoadVar: {
          Entry e;
          if (size_t s = slot(in); s != SIZE_MAX) {
            if (isFloat[s] && !other[s]) {
              e.kind = kFloatKind;
            } else if (!other[s]) {
              e.sources[e.count++] = static_cast<uint32_t>(s);
            }
          }
          stack.push_back(e);
          break;
        }
        case Opcode::kAdd:
        case Opcode::kSub:
        case Opcode::kMul:
        case Opcode::kDiv: {
          Entry r = pop(), l = pop();
          Entry e;
          if (l.kind == kFloatKind || r.kind == kFloatKind) {
            e.kind = kFloatKind;
            // Not a divisor: `1.0 / (i * j + 1)` divides a float by integers.
            if (l.kind != kFloatKind) markSources(l);
            if (r.kind != kFloatKind && in.Op != Opcode::kDiv) markSources(r);
          } else if (l.kind == kOther && r.kind == kOther) {
            e.kind = kOther;
          } else {
            for (const Entry* x : {&l, &r}) {
              for (int k = 0; k < x->count && e.count < kSources; ++k) {
                e.sources[e.count++] = x->sources[k];
              }
            }
          }
          stack.push_back(e);
          break;
        }
        case Opcode::kLt:
        case Opcode::kGt:
        case Opcode::kLte:
        case Opcode::kGte: {
          Entry r = pop(), l = pop();
          if (l.kind == kFloatKind) markSources(r);
          if (r.kind == kFloatKind) markSources(l);
          stack.push_back(Entry{kOther});
          break;
        }
        case Opcode::kNeg:
          break;
        case Opcode::kDup:
          stack.push_back(stack.empty() ? Entry{} : stack.back());
          break;
        case Opcode::kStoreVar: {
          Entry e = pop();
          if (size_t s = slot(in); s != SIZE_MAX) {
            if (e.kind == kFloatKind && !isFloat[s]) isFloat[s] = changed = true;
            if (e.kind == kOther && !other[s]) other[s] = changed = true;
          }
          break;
        }
        default:
          stack.clear();
          break;
      }
    }
  }
  for (size_t s = 0; s < isFloat.size(); ++s) isFloat[s] = isFloat[s] && !other[s];
  return isFloat;
}

// The float form of a fused arithmetic opcode of the run at i (vv, sv, vvst or svst of + - * /)
// when the locals it reads are expected to hold floats; the opcode itself otherwise.
uint8_t FloatForm(uint8_t op, const std::vector<Instruction>& code, size_t i,
                  const std::vector<bool>& floats) {
  if (op < kFusedArithBase || op >= kFusedCompareBase) return op;
  int form = (op - kFusedArithBase) / kFusedArithOps;
  int a = (op - kFusedArithBase) % kFusedArithOps;
  if (a >= 4) return op;
  auto floatLocal = [&](size_t j) {
    int32_t s = code[j].Operand;
    return code[j].Op == Opcode::kLoadVar && s >= 0 && static_cast<size_t>(s) < floats.size() &&
           floats[static_cast<size_t>(s)];
  };
  switch (form) {
    case kVV:
      return floatLocal(i) && floatLocal(i + 1) ? FloatArithOpcode(kFloatVV, a) : op;
    case kVVSt:
      return floatLocal(i) && floatLocal(i + 1) ? FloatArithOpcode(kFloatVVSt, a) : op;
    case kSV:
      return floatLocal(i) ? FloatArithOpcode(kFloatSV, a) : op;
    case kSVSt:
      return floatLocal(i) ? FloatArithOpcode(kFloatSVSt, a) : op;
    default:
      return op;
  }
}
uint8_t CompareOpcode(int form, int op) {
  return static_cast<uint8_t>(kFusedCompareBase + form * kFusedCompareOps + op);
}

// What the matcher looks at.
class Matcher {
 public:
  Matcher(const CompiledFunction& fn, const std::vector<Instruction>& code, int64_t frameSlots)
      : fn_(fn), code_(code), slots_(frameSlots), target_(code.size() + 1, false) {
    for (size_t i = 0; i < code.size(); ++i) {
      if (!bytecode::IsJump(code[i].Op)) continue;
      int64_t t = bytecode::JumpTarget(static_cast<int64_t>(i), code[i].Operand);
      if (t >= 0 && t <= static_cast<int64_t>(code.size())) target_[t] = true;
    }
  }

  // The run at i of length n exists, and no jump lands strictly inside it.
  bool fits(size_t i, int n) const {
    if (i + n > code_.size()) return false;
    for (size_t j = i + 1; j < i + n; ++j)
      if (target_[j]) return false;
    return true;
  }
  Opcode op(size_t i) const { return code_[i].Op; }
  bool is(size_t i, Opcode o) const { return i < code_.size() && code_[i].Op == o; }
  // A local slot the frame has.
  bool local(size_t i, Opcode o) const {
    return is(i, o) && code_[i].Operand >= 0 && code_[i].Operand < slots_;
  }
  // A constant of the function's unit; `number` asks for an integer or float.
  bool constant(size_t i, bool number) const {
    if (!is(i, Opcode::kLoadConst) || !fn_.unit) return false;
    int32_t k = code_[i].Operand;
    const auto& pool = fn_.unit->Constants;
    if (k < 0 || static_cast<size_t>(k) >= pool.size()) return false;
    return !number || pool[k].isInteger() || pool[k].isFloat();
  }
  bool integerConstant(size_t i) const {
    return constant(i, true) && fn_.unit->Constants[code_[i].Operand].isInteger();
  }
  int32_t operand(size_t i) const { return code_[i].Operand; }
  // A read of the global `name`.
  bool global(size_t i, std::string_view name) const {
    if (!is(i, Opcode::kLoadGlobal) || !fn_.unit) return false;
    int32_t k = code_[i].Operand;
    const auto& names = fn_.unit->Names;
    return k >= 0 && static_cast<size_t>(k) < names.size() && names[k] == name;
  }
  // A field access whose name is a string constant.
  bool field(size_t i, Opcode o = Opcode::kFieldGet) const {
    if (!is(i, o) || !fn_.unit) return false;
    int32_t k = code_[i].Operand;
    const auto& pool = fn_.unit->Constants;
    return k >= 0 && static_cast<size_t>(k) < pool.size() && pool[k].isString();
  }
  // For a field read whose value is left at `first - 1`: the CALL that calls that value with
  // the values of the instructions from `first` on as its arguments, when these are loads,
  // operators and field or index reads on a straight line (no jump, no jump target) that never
  // reach beneath the value read; 0 otherwise. Without `calls`, no call either (and at most
  // kMethodArgsDepth instructions); with it, also calls and the building of arrays, maps,
  // tuples and structs.
  size_t methodCall(size_t first, bool calls = false) const {
    int64_t depth = 0;
    size_t limit = first + (calls ? kPendingArgsLength : kMethodArgsDepth);
    // Pops `n` values and pushes one.
    auto reduce = [&depth](int64_t n) {
      if (n < 0 || depth < n) return false;
      depth += 1 - n;
      return true;
    };
    for (size_t j = first; j < code_.size() && j < limit; ++j) {
      if (target_[j]) return 0;
      Opcode o = code_[j].Op;
      int64_t k = code_[j].Operand;
      if (o == Opcode::kCall) {
        if (k == depth) return j;
        // A call within the arguments: its callee and arguments become its result.
        if (!calls || !reduce(k + 1)) return 0;
        continue;
      }
      switch (o) {
        case Opcode::kLoadVar:
        case Opcode::kLoadConst:
        case Opcode::kLoadGlobal:
          ++depth;
          break;
        case Opcode::kGetFree:
          if (!calls) return 0;
          ++depth;
          break;
        case Opcode::kNeg:
        case Opcode::kNot:
        case Opcode::kBitNot:
        case Opcode::kFieldGet:
          if (depth < 1) return 0;
          break;
        case Opcode::kIndexGet:
          if (!reduce(2)) return 0;
          break;
        case Opcode::kBuildArray:
        case Opcode::kBuildTuple:
          if (!calls || !reduce(k)) return 0;
          break;
        case Opcode::kBuildMap:
          if (!calls || !reduce(2 * k)) return 0;
          break;
        case Opcode::kBuildStruct:
          if (!calls || !reduce(2 * k + 1)) return 0;
          break;
        case Opcode::kSlice:
          if (!calls || !reduce(3)) return 0;
          break;
        case Opcode::kAnd:
        case Opcode::kOr:
          if (!calls || !reduce(2)) return 0;
          break;
        default:
          if (!Arithmetic(o) && CompareIndex(o) < 0 && o != Opcode::kPow) return 0;
          if (!reduce(2)) return 0;
          break;
      }
    }
    return 0;
  }
  // The INDEX_SET that stores the value which the instructions from `first` on compute on a
  // straight line (loads, operators, element and field reads; no call, no store, no jump, no
  // jump target) into the container and index pushed just before `first`, when an operator
  // computes it last; 0 otherwise.
  size_t storedValue(size_t first) const {
    int64_t depth = 0;
    auto reduce = [&depth](int64_t n) {
      if (depth < n) return false;
      depth += 1 - n;
      return true;
    };
    for (size_t j = first; j < code_.size() && j < first + kStorePairReach; ++j) {
      if (target_[j]) return 0;
      Opcode o = code_[j].Op;
      switch (o) {
        case Opcode::kIndexSet:
          return depth == 1 && j > first && ArithIndex(code_[j - 1].Op) >= 0 ? j : 0;
        case Opcode::kLoadVar:
        case Opcode::kLoadConst:
        case Opcode::kLoadGlobal:
        case Opcode::kGetFree:
          ++depth;
          break;
        case Opcode::kNeg:
        case Opcode::kNot:
        case Opcode::kBitNot:
        case Opcode::kFieldGet:
          if (depth < 1) return 0;
          break;
        default:
          if (o != Opcode::kIndexGet && !Arithmetic(o) && CompareIndex(o) < 0 &&
              o != Opcode::kPow && o != Opcode::kAnd && o != Opcode::kOr) {
            return 0;
          }
          if (!reduce(2)) return 0;
          break;
      }
    }
    return 0;
  }
  // A load of a string constant.
  bool stringConstant(size_t i) const {
    return constant(i, false) && fn_.unit->Constants[code_[i].Operand].isString();
  }
  const value::Value& constantAt(size_t i) const { return fn_.unit->Constants[code_[i].Operand]; }
  // For the loads of a literal's type and first field name at `b` and `b + 1`: the BUILD_STRUCT
  // of that literal, with the loads of its later field names put in `names`, when its names are
  // distinct and nothing between jumps or is jumped to (kStructBegin); 0 otherwise. The values
  // between are followed through the stack effects of what may compute them, each slot keeping
  // the instruction that pushed it, so the names are found whatever the values look like.
  size_t structLiteral(size_t b, std::vector<size_t>& names) const {
    if (!stringConstant(b) || !stringConstant(b + 1)) return 0;
    std::vector<size_t> stack;  // per slot pushed since b, the instruction that pushed it
    // Pops `n` values and pushes the result of instruction j.
    auto reduce = [&stack](size_t j, int64_t n) {
      if (n < 0 || static_cast<int64_t>(stack.size()) < n) return false;
      stack.resize(stack.size() - static_cast<size_t>(n));
      stack.push_back(j);
      return true;
    };
    size_t limit = std::min(code_.size(), b + kStructLiteralLength);
    for (size_t j = b; j < limit; ++j) {
      if (j > b && target_[j]) return 0;
      Opcode o = code_[j].Op;
      int64_t k = code_[j].Operand;
      bool ok;
      switch (o) {
        case Opcode::kLoadVar:
        case Opcode::kLoadConst:
        case Opcode::kLoadGlobal:
        case Opcode::kGetFree:
        case Opcode::kClosure:
          ok = reduce(j, 0);
          break;
        case Opcode::kNeg:
        case Opcode::kNot:
        case Opcode::kBitNot:
        case Opcode::kFieldGet:
          ok = reduce(j, 1);
          break;
        case Opcode::kCall:
          ok = reduce(j, k + 1);
          break;
        case Opcode::kBuildArray:
        case Opcode::kBuildTuple:
          ok = reduce(j, k);
          break;
        case Opcode::kBuildMap:
          ok = reduce(j, 2 * k);
          break;
        case Opcode::kSlice:
          ok = reduce(j, 3);
          break;
        case Opcode::kBuildStruct:
          if (k >= 1 && static_cast<size_t>(2 * k + 1) == stack.size()) {
            // The slots of this literal are all those pushed since b: it is b's.
            if (stack[0] != b || stack[1] != b + 1) return 0;
            names.clear();
            for (int64_t f = 1; f < k; ++f) {
              size_t at = stack[static_cast<size_t>(2 * f + 1)];
              if (!stringConstant(at)) return 0;
              names.push_back(at);
            }
            for (int64_t f = 0; f < k; ++f) {
              size_t at = f == 0 ? b + 1 : names[static_cast<size_t>(f - 1)];
              for (int64_t g = 0; g < f; ++g) {
                size_t other = g == 0 ? b + 1 : names[static_cast<size_t>(g - 1)];
                if (constantAt(at).as<value::String>()->view() ==
                    constantAt(other).as<value::String>()->view()) {
                  return 0;
                }
              }
            }
            return j;
          }
          ok = reduce(j, 2 * k + 1);
          break;
        default:
          ok = (Arithmetic(o) || CompareIndex(o) >= 0 || o == Opcode::kPow ||
                o == Opcode::kAnd || o == Opcode::kOr || o == Opcode::kIndexGet) &&
               reduce(j, 2);
          break;
      }
      if (!ok) return 0;
    }
    return 0;
  }
  // A load of a local or of a constant.
  bool load(size_t i) const { return local(i, Opcode::kLoadVar) || constant(i, false); }
  // An element operand at i: LOAD_VAR c; LOAD_VAR i or LOAD_CONST k; INDEX_GET.
  bool element(size_t i) const {
    return local(i, Opcode::kLoadVar) && load(i + 1) && is(i + 2, Opcode::kIndexGet);
  }
  // The length of an element read at i: 3 for an element operand, 5 for a row's element
  // (E; LOAD_VAR j; INDEX_GET: `m[i][j]`), 0 for none.
  int elementRead(size_t i) const {
    if (!element(i)) return 0;
    return local(i + 3, Opcode::kLoadVar) && is(i + 4, Opcode::kIndexGet) ? 5 : 3;
  }
  // The loads at i and j are the same instruction (opcode and operand).
  bool same(size_t i, size_t j) const {
    return is(i, op(j)) && code_[i].Operand == code_[j].Operand;
  }
  // A jump whose target lies inside the code.
  bool jump(size_t i, Opcode o) const {
    if (!is(i, o)) return false;
    int64_t t = bytecode::JumpTarget(static_cast<int64_t>(i), code_[i].Operand);
    return t >= 0 && t < static_cast<int64_t>(code_.size());
  }
  // The locals expected to hold floats (FloatLocals), once known.
  void setFloats(const std::vector<bool>* floats) { floats_ = floats; }
  // A LOAD_VAR of a local expected to hold floats.
  bool floatLocal(size_t i) const {
    return local(i, Opcode::kLoadVar) && floats_ &&
           static_cast<size_t>(code_[i].Operand) < floats_->size() &&
           (*floats_)[static_cast<size_t>(code_[i].Operand)];
  }
  // That, or a LOAD_CONST of a float.
  bool floatLoad(size_t i) const {
    return floatLocal(i) || (constant(i, true) && fn_.unit->Constants[code_[i].Operand].isFloat());
  }

 private:
  const CompiledFunction& fn_;
  const std::vector<Instruction>& code_;
  const std::vector<bool>* floats_ = nullptr;
  int64_t slots_;
  std::vector<bool> target_;
};

// The fused opcode for the run at i and its length, or 0 and 1.
std::pair<uint8_t, int> Match(const Matcher& m, size_t i) {
  // An operator whose result is stored as an element (kFusedElemStoreArith, kFusedOpStore).
  auto storeOp = [&](size_t j) {
    return m.is(j, Opcode::kAdd) || m.is(j, Opcode::kSub) || m.is(j, Opcode::kMul) ||
           m.is(j, Opcode::kDiv) || m.is(j, Opcode::kMod);
  };
  // After a comparison at k - 1 that runs without a branch: no AND or OR followed by a
  // JUMP_IF_FALSE whose target lies outside the code (which the comparison would take).
  auto chainBranch = [&](size_t k) {
    return !((m.is(k, Opcode::kAnd) || m.is(k, Opcode::kOr)) &&
             m.is(k + 1, Opcode::kJumpIfFalse) && !m.jump(k + 1, Opcode::kJumpIfFalse));
  };
  // The step of a counted loop.
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && m.is(i + 1, Opcode::kDup) &&
      m.integerConstant(i + 2) && (m.is(i + 3, Opcode::kAdd) || m.is(i + 3, Opcode::kSub)) &&
      m.local(i + 4, Opcode::kStoreVar) && m.is(i + 5, Opcode::kPop)) {
    if (m.fits(i, 7) && m.jump(i + 6, Opcode::kJump)) return {kFusedStepJump, 7};
    return {kFusedStep, 6};
  }
  // Two elements of a local array swapped through a local: t := a[i]; a[i] = a[j]; a[j] = t.
  if (m.fits(i, 14) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.is(i + 2, Opcode::kIndexGet) && m.local(i + 3, Opcode::kStoreVar) &&
      m.same(i + 4, i) && m.same(i + 5, i + 1) && m.same(i + 6, i) &&
      m.local(i + 7, Opcode::kLoadVar) && m.is(i + 8, Opcode::kIndexGet) &&
      m.is(i + 9, Opcode::kIndexSet) && m.same(i + 10, i) && m.same(i + 11, i + 7) &&
      m.local(i + 12, Opcode::kLoadVar) && m.operand(i + 12) == m.operand(i + 3) &&
      m.is(i + 13, Opcode::kIndexSet)) {
    // t apart from a, i and j: storing it changes none of them.
    int32_t t = m.operand(i + 3);
    if (t != m.operand(i) && t != m.operand(i + 1) && t != m.operand(i + 7)) {
      return {kFusedSwap, 14};
    }
  }
  // The same with the second index at an offset from the first: t := a[j]; a[j] = a[j + 1];
  // a[j + 1] = t.
  if (m.fits(i, 18) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.is(i + 2, Opcode::kIndexGet) && m.local(i + 3, Opcode::kStoreVar) &&
      m.same(i + 4, i) && m.same(i + 5, i + 1) && m.same(i + 6, i) && m.same(i + 7, i + 1) &&
      m.load(i + 8) && (m.is(i + 9, Opcode::kAdd) || m.is(i + 9, Opcode::kSub)) &&
      m.is(i + 10, Opcode::kIndexGet) && m.is(i + 11, Opcode::kIndexSet) &&
      m.same(i + 12, i) && m.same(i + 13, i + 1) && m.same(i + 14, i + 8) &&
      m.same(i + 15, i + 9) && m.local(i + 16, Opcode::kLoadVar) &&
      m.operand(i + 16) == m.operand(i + 3) && m.is(i + 17, Opcode::kIndexSet)) {
    int32_t t = m.operand(i + 3);
    if (t != m.operand(i) && t != m.operand(i + 1) &&
        !(m.is(i + 8, Opcode::kLoadVar) && t == m.operand(i + 8))) {
      return {kFusedSwapOffset, 18};
    }
  }
  // A local computed and stored, then a jump: `j += i` as a loop's step.
  if (m.fits(i, 5) && m.local(i, Opcode::kLoadVar) &&
      (m.local(i + 1, Opcode::kLoadVar) || m.constant(i + 1, true)) &&
      (m.is(i + 2, Opcode::kAdd) || m.is(i + 2, Opcode::kSub)) &&
      m.local(i + 3, Opcode::kStoreVar) &&
      m.jump(i + 4, Opcode::kJump)) {
    return {kFusedStoreJump, 5};
  }
  // A field of a local struct updated by a product of locals, p.x = p.x + a * b, or of a local
  // and a local struct's field, p.x = p.x + a * q.v.
  if (m.fits(i, 8) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.operand(i) == m.operand(i + 1) && m.field(i + 2) && m.local(i + 3, Opcode::kLoadVar) &&
      m.local(i + 4, Opcode::kLoadVar)) {
    size_t op = m.field(i + 5) ? i + 6 : i + 5;  // the MUL
    if (m.fits(i, static_cast<int>(op - i) + 3) && m.is(op, Opcode::kMul) &&
        (m.is(op + 1, Opcode::kAdd) || m.is(op + 1, Opcode::kSub)) &&
        m.field(op + 2, Opcode::kFieldSet) && m.operand(op + 2) == m.operand(i + 2)) {
      return {kFusedFieldUpdateProduct, static_cast<int>(op - i) + 3};
    }
  }
  // The same with the field as the left factor: p.x = p.x + q.v * a, p.x = p.x - q.v * 0.5.
  if (m.fits(i, 9) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.operand(i) == m.operand(i + 1) && m.field(i + 2) && m.local(i + 3, Opcode::kLoadVar) &&
      m.field(i + 4) && (m.local(i + 5, Opcode::kLoadVar) || m.constant(i + 5, true)) &&
      m.is(i + 6, Opcode::kMul) && (m.is(i + 7, Opcode::kAdd) || m.is(i + 7, Opcode::kSub)) &&
      m.field(i + 8, Opcode::kFieldSet) && m.operand(i + 8) == m.operand(i + 2)) {
    return {kFusedFieldUpdateProduct, 9};
  }
  // Fields of two local structs combined into a local: d := p.x - q.x.
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && m.field(i + 1) &&
      m.local(i + 2, Opcode::kLoadVar) && m.field(i + 3) &&
      (m.is(i + 4, Opcode::kAdd) || m.is(i + 4, Opcode::kSub) || m.is(i + 4, Opcode::kMul)) &&
      m.local(i + 5, Opcode::kStoreVar)) {
    return {kFusedFieldPair, 6};
  }
  // A field of a local struct updated by an operand: p.x = p.x + v.
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.operand(i) == m.operand(i + 1) && m.field(i + 2) &&
      (m.local(i + 3, Opcode::kLoadVar) || m.constant(i + 3, true)) &&
      (m.is(i + 4, Opcode::kAdd) || m.is(i + 4, Opcode::kSub) || m.is(i + 4, Opcode::kMul) ||
       m.is(i + 4, Opcode::kDiv)) &&
      m.field(i + 5, Opcode::kFieldSet) && m.operand(i + 5) == m.operand(i + 2)) {
    return {kFusedFieldUpdate, 6};
  }
  // A field of a local struct updated by a field of a local struct: b.x = b.x + b.dx.
  if (m.fits(i, 7) && m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) &&
      m.operand(i) == m.operand(i + 1) && m.field(i + 2) && m.local(i + 3, Opcode::kLoadVar) &&
      m.field(i + 4) &&
      (m.is(i + 5, Opcode::kAdd) || m.is(i + 5, Opcode::kSub) || m.is(i + 5, Opcode::kMul) ||
       m.is(i + 5, Opcode::kDiv)) &&
      m.field(i + 6, Opcode::kFieldSet) && m.operand(i + 6) == m.operand(i + 2)) {
    return {kFusedFieldUpdateField, 7};
  }
  if (m.local(i, Opcode::kLoadVar) && m.field(i + 1)) {
    // A field of a local struct compared, if b.x > limit, or read into a local, e = e.next.
    if (m.fits(i, 5) && m.load(i + 2) && CompareIndex(m.op(i + 3)) >= 0 &&
        m.jump(i + 4, Opcode::kJumpIfFalse)) {
      return {kFusedFieldCompare, 5};
    }
    if (m.fits(i, 3) && m.local(i + 2, Opcode::kStoreVar)) return {kFusedFieldLocal, 3};
  }
  // A field of a local struct, or of the struct in such a field, stored into a field of a local
  // struct: q.head = j.next, s.current = s.current.link.
  if (m.local(i, Opcode::kLoadVar) && m.local(i + 1, Opcode::kLoadVar) && m.field(i + 2)) {
    if (m.fits(i, 4) && m.field(i + 3, Opcode::kFieldSet)) return {kFusedFieldStore, 4};
    if (m.fits(i, 5) && m.field(i + 3) && m.field(i + 4, Opcode::kFieldSet)) {
      return {kFusedFieldStore, 5};
    }
  }
  // A local or constant stored into a field of a local struct: b.x = limit.
  if (m.fits(i, 3) && m.local(i, Opcode::kLoadVar) && m.load(i + 1) &&
      m.field(i + 2, Opcode::kFieldSet)) {
    return {kFusedFieldStore, 3};
  }
  // A dot product's step: sum += a[k] * b[k][j].
  if (m.local(i, Opcode::kLoadVar)) {
    int x = m.elementRead(i + 1);
    int y = x ? m.elementRead(i + 1 + x) : 0;
    size_t k = i + 1 + x + y;  // the MUL
    if (y && m.fits(i, x + y + 4) && m.is(k, Opcode::kMul) &&
        (m.is(k + 1, Opcode::kAdd) || m.is(k + 1, Opcode::kSub)) &&
        m.local(k + 2, Opcode::kStoreVar)) {
      return {kFusedDotStep, x + y + 4};
    }
  }
  // Elements of a local array or map: updated, stored, copied, combined, compared, read.
  if (m.local(i, Opcode::kLoadVar) && m.load(i + 1)) {
    auto arith = [&](size_t j) {
      return m.is(j, Opcode::kAdd) || m.is(j, Opcode::kSub) || m.is(j, Opcode::kMul) ||
             m.is(j, Opcode::kDiv);
    };
    auto indexArith = [&](size_t j) {
      return m.is(j, Opcode::kAdd) || m.is(j, Opcode::kSub) || m.is(j, Opcode::kMul);
    };
    // At a left-deep chain of four or more loads under ADD, SUB and MUL:
    // g[(y - 1) * W + x + 1], t[(i - 1) * W + j - 1].
    {
      int terms = 1;
      while (terms < kIndexChainTerms && m.load(i + 2 * terms) && indexArith(i + 2 * terms + 1)) {
        ++terms;
      }
      if (terms >= 4 && m.is(i + 2 * terms, Opcode::kIndexGet) && m.fits(i, 2 * terms + 1)) {
        return {kFusedIndexConst, 2 * terms + 1};
      }
    }
    // At an offset from a local: xs[i + 1], and xs[i - 1] = v.
    if (m.fits(i, 5) && m.local(i + 1, Opcode::kLoadVar) && m.load(i + 2) &&
        (m.is(i + 3, Opcode::kAdd) || m.is(i + 3, Opcode::kSub))) {
      if (m.is(i + 4, Opcode::kIndexGet)) {
        // Taken at once by an operator with the value beneath: n + g[k - W], if s < d[j + 1],
        // rows[r] and maxs[c + r].
        int a = ArithIndex(m.op(i + 5));
        if (m.fits(i, 6) && a >= 0 && a < 3) return {kFusedIndexOffset, 6};
        if (m.fits(i, 7) && CompareIndex(m.op(i + 5)) >= 0 &&
            m.jump(i + 6, Opcode::kJumpIfFalse)) {
          return {kFusedIndexOffset, 7};
        }
        if (m.fits(i, 6) && (m.is(i + 5, Opcode::kAnd) || m.is(i + 5, Opcode::kOr))) {
          if (m.fits(i, 7) && m.jump(i + 6, Opcode::kJumpIfFalse)) return {kFusedIndexOffset, 7};
          if (!m.is(i + 6, Opcode::kJumpIfFalse)) return {kFusedIndexOffset, 6};
        }
        // Compared with a load, the Boolean then pushed, joined or branched on as kFusedElemTest's:
        // if dist[k - 1] < 0, wall[k - W] == 0 and ...
        if (m.fits(i, 7) && m.load(i + 5) && CompareIndex(m.op(i + 6)) >= 0 && chainBranch(i + 7) &&
            (!m.is(i + 7, Opcode::kJumpIfFalse) || m.jump(i + 7, Opcode::kJumpIfFalse))) {
          return {kFusedIndexOffset, 7};
        }
        // Stored into a local: left := c[i - 1].
        if (m.fits(i, 6) && m.local(i + 5, Opcode::kStoreVar)) return {kFusedIndexOffset, 6};
        return {kFusedIndexOffset, 5};
      }
      if (m.fits(i, 6) && m.load(i + 4) && m.is(i + 5, Opcode::kIndexSet)) {
        return {kFusedIndexOffsetStore, 6};
      }
      // A third term: d[row - W + j], d[row + j - 1].
      if (m.fits(i, 7) && m.load(i + 4) &&
          (m.is(i + 5, Opcode::kAdd) || m.is(i + 5, Opcode::kSub)) &&
          m.is(i + 6, Opcode::kIndexGet)) {
        return {kFusedIndexOffsetStore, 7};
      }
      // An element stored there: a[j + 1] = a[j].
      if (m.fits(i, 8) && m.element(i + 4) && m.is(i + 7, Opcode::kIndexSet)) {
        return {kFusedIndexOffsetStore, 8};
      }
    }
    // At a product and a sum of loads: img[y * W + x], k[3 * dy + dx], t[(i + 1) * n],
    // d[y * W - 1]; an offset's sum of a local read above.
    if (m.fits(i, 7) && m.load(i + 2) && indexArith(i + 3) && m.load(i + 4) &&
        indexArith(i + 5) && m.is(i + 6, Opcode::kIndexGet) &&
        (m.is(i + 3, Opcode::kMul) || m.is(i + 5, Opcode::kMul))) {
      return {kFusedIndexOffsetStore, 7};
    }
    if (m.fits(i, 8) && m.same(i + 2, i) && m.same(i + 3, i + 1) && m.element(i + 2)) {
      if (m.load(i + 5) && arith(i + 6) && m.is(i + 7, Opcode::kIndexSet)) {
        return {kFusedElemUpdate, 8};
      }
      if (m.fits(i, 10) && m.local(i + 5, Opcode::kLoadVar) && m.local(i + 6, Opcode::kLoadVar) &&
          m.is(i + 7, Opcode::kMul) && (m.is(i + 8, Opcode::kAdd) || m.is(i + 8, Opcode::kSub)) &&
          m.is(i + 9, Opcode::kIndexSet)) {
        return {kFusedElemUpdateProduct, 10};
      }
      // The product's right factor an element: xs[i] = xs[i] - f * ys[j] (a row operation).
      if (m.fits(i, 12) && m.local(i + 5, Opcode::kLoadVar) && m.element(i + 6) &&
          m.is(i + 9, Opcode::kMul) && (m.is(i + 10, Opcode::kAdd) || m.is(i + 10, Opcode::kSub)) &&
          m.is(i + 11, Opcode::kIndexSet)) {
        return {kFusedElemUpdateProduct, 12};
      }
    }
    if (m.fits(i, 4) && m.load(i + 2) && m.is(i + 3, Opcode::kIndexSet)) {
      return {kFusedElemStore, 4};
    }
    // The result of two loads stored: m[k] = a - b.
    if (m.fits(i, 6) && m.load(i + 2) && m.load(i + 3) && storeOp(i + 4) &&
        m.is(i + 5, Opcode::kIndexSet)) {
      return {kFusedElemStoreArith, 6};
    }
    if (m.fits(i, 6) && m.element(i + 2) && m.is(i + 5, Opcode::kIndexSet)) {
      return {kFusedElemCopy, 6};
    }
    if (m.element(i)) {
      // The right operand of a stored element's value: p[i] = p[i - 1] + a[i].
      if (m.fits(i, 5) && storeOp(i + 3) && m.is(i + 4, Opcode::kIndexSet)) {
        return {kFusedOpStore, 5};
      }
      if (m.fits(i, 8) && m.element(i + 3) && arith(i + 6) && m.local(i + 7, Opcode::kStoreVar)) {
        return {kFusedElemPair, 8};
      }
      // Two elements compared: if xs[i] < ys[j], if a[j] > a[j + 1]; without the branch, the
      // Boolean pushed or joined to a chain (a[j] < a[i] and ...).
      if (m.fits(i, 7) && m.element(i + 3) && CompareIndex(m.op(i + 6)) >= 0) {
        if (m.fits(i, 8) && m.jump(i + 7, Opcode::kJumpIfFalse)) {
          return {kFusedElemPairBranch, 8};
        }
        if (!m.is(i + 7, Opcode::kJumpIfFalse) && chainBranch(i + 7)) {
          return {kFusedElemPairBranch, 7};
        }
      }
      if (m.fits(i, 9) && m.local(i + 3, Opcode::kLoadVar) && m.local(i + 4, Opcode::kLoadVar) &&
          m.load(i + 5) && (m.is(i + 6, Opcode::kAdd) || m.is(i + 6, Opcode::kSub)) &&
          m.is(i + 7, Opcode::kIndexGet) && CompareIndex(m.op(i + 8)) >= 0) {
        if (m.fits(i, 10) && m.jump(i + 9, Opcode::kJumpIfFalse)) {
          return {kFusedElemPairBranch, 10};
        }
        if (!m.is(i + 9, Opcode::kJumpIfFalse) && chainBranch(i + 9)) {
          return {kFusedElemPairBranch, 9};
        }
      }
      if (m.fits(i, 5) && m.load(i + 3) && CompareIndex(m.op(i + 4)) >= 0) {
        if (m.fits(i, 6) && m.jump(i + 5, Opcode::kJumpIfFalse)) return {kFusedElemCompare, 6};
        if (!m.is(i + 5, Opcode::kJumpIfFalse) && chainBranch(i + 5)) return {kFusedElemTest, 5};
      }
      // An element plus or minus an integer constant compared with an element:
      // best[j] + 1 > best[i] and ...
      if (m.fits(i, 9) && m.integerConstant(i + 3) &&
          (m.is(i + 4, Opcode::kAdd) || m.is(i + 4, Opcode::kSub)) && m.element(i + 5) &&
          CompareIndex(m.op(i + 8)) >= 0 && chainBranch(i + 9) &&
          (!m.is(i + 9, Opcode::kJumpIfFalse) || m.jump(i + 9, Opcode::kJumpIfFalse))) {
        return {kFusedElemTest, 9};
      }
      // An element compared with the number beneath it: s > best[i] and ...
      if (m.fits(i, 4) && CompareIndex(m.op(i + 3)) >= 0 && chainBranch(i + 4) &&
          (!m.is(i + 4, Opcode::kJumpIfFalse) || m.jump(i + 4, Opcode::kJumpIfFalse))) {
        return {kFusedElemTest, 4};
      }
      if (m.constant(i + 1, false) && m.fits(i, 3)) {
        if (m.fits(i, 4) && m.local(i + 3, Opcode::kStoreVar)) return {kFusedIndexConstStore, 4};
        return {kFusedIndexConst, 3};
      }
    }
  }
  // The container and index of an element store whose value is computed: p[i] = p[i - 1] + 1.
  if (m.fits(i, 2) && m.local(i, Opcode::kLoadVar) && m.load(i + 1) && m.storedValue(i + 2)) {
    return {kFusedStorePair, 2};
  }
  // A load and an operator computing a stored element's or field's value:
  // cur[j] = prev[j - 1] + 1, p.n = p.n * k + 1.
  if ((m.local(i, Opcode::kLoadVar) || m.constant(i, true)) && m.fits(i, 3) && storeOp(i + 1)) {
    if (m.is(i + 2, Opcode::kIndexSet)) return {kFusedOpStore, 3};
    if (m.field(i + 2, Opcode::kFieldSet)) return {kFusedFieldStore, 3};
  }
  // A local and an element of a local array or map, combined into a local or compared:
  // sum += xs[i], if nd < di[j].
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && m.element(i + 1)) {
    Opcode o = m.op(i + 4);
    if ((o == Opcode::kAdd || o == Opcode::kSub || o == Opcode::kMul || o == Opcode::kDiv) &&
        m.local(i + 5, Opcode::kStoreVar)) {
      return {kFusedVarElem, 6};
    }
    if (CompareIndex(o) >= 0 && m.jump(i + 5, Opcode::kJumpIfFalse)) {
      return {kFusedVarElem, 6};
    }
  }
  // A loop's test against a length: i < len(xs) when the global holds len.
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && m.is(i + 1, Opcode::kLoadGlobal) &&
      m.local(i + 2, Opcode::kLoadVar) && m.is(i + 3, Opcode::kCall) && m.operand(i + 3) == 1 &&
      CompareIndex(m.op(i + 4)) >= 0 && m.jump(i + 5, Opcode::kJumpIfFalse)) {
    return {kFusedVarElem, 6};
  }
  // A local compared with a sum, or a sum with a value, and the branch on it: if c < w - 1,
  // for i + w <= n.
  if (m.fits(i, 6) && m.local(i, Opcode::kLoadVar) && CompareIndex(m.op(i + 4)) >= 0 &&
      m.jump(i + 5, Opcode::kJumpIfFalse)) {
    auto value = [&](size_t j) { return m.local(j, Opcode::kLoadVar) || m.integerConstant(j); };
    auto sum = [&](size_t j) { return m.is(j, Opcode::kAdd) || m.is(j, Opcode::kSub); };
    if (value(i + 1) && ((value(i + 2) && sum(i + 3)) || (sum(i + 2) && value(i + 3)))) {
      return {kFusedVarElem, 6};
    }
  }
  bool v0 = m.local(i, Opcode::kLoadVar);
  bool k0 = m.constant(i, false);
  bool n0 = m.constant(i, true);
  bool v1 = m.local(i + 1, Opcode::kLoadVar);
  bool k1 = m.constant(i + 1, false);
  bool n1 = m.constant(i + 1, true);
  if (v0 && v1 && m.fits(i, 3) &&
      (m.is(i + 2, Opcode::kIndexGet) || m.is(i + 2, Opcode::kIterKey))) {
    if (m.fits(i, 4) && m.local(i + 3, Opcode::kStoreVar)) return {kFusedIndexStore, 4};
    return {kFusedIndex, 3};
  }
  // A number and a local under + - * /, the number on the left.
  if (n0 && v1 && m.fits(i, 3)) {
    int a = ArithIndex(m.op(i + 2));
    if (a >= 0 && a < 4) {
      if (m.fits(i, 4) && m.local(i + 3, Opcode::kStoreVar)) {
        return {static_cast<uint8_t>(kFusedConstArithStore + a), 4};
      }
      return {static_cast<uint8_t>(kFusedConstArith + a), 3};
    }
  }
  // An element of the array on the stack at a sum of two loads: t[i + 1][j + 1].
  if (v0 && (v1 || k1) && m.fits(i, 4) &&
      (m.is(i + 2, Opcode::kAdd) || m.is(i + 2, Opcode::kSub)) && m.is(i + 3, Opcode::kIndexGet)) {
    return {kFusedIndexStack, 4};
  }
  // A loop's test of an integer counter and of floats: for i < n and tr + ti <= 4.0, for k < 40
  // and dx > eps.
  if (v0 && (v1 || m.integerConstant(i + 1)) && m.fits(i, 8) && CompareIndex(m.op(i + 2)) >= 0 &&
      !m.floatLocal(i) && !m.floatLocal(i + 1) && m.floatLocal(i + 3)) {
    auto sum = [&](size_t j) { return m.is(j, Opcode::kAdd) || m.is(j, Opcode::kSub); };
    size_t c = i + 4;
    if (m.floatLoad(i + 4) && (sum(i + 5) || m.is(i + 5, Opcode::kMul))) c = i + 6;
    // A sum or difference of two products: x * x + y * y < 4.0.
    if (c == i + 6 && m.is(i + 5, Opcode::kMul) && m.floatLoad(i + 6) && m.floatLoad(i + 7) &&
        m.is(i + 8, Opcode::kMul) && sum(i + 9)) {
      c = i + 10;
    }
    int n = static_cast<int>(c - i) + 4;
    if (m.fits(i, n) && m.floatLoad(c) && FloatOrder(m.op(c + 1)) >= 0 &&
        m.is(c + 2, Opcode::kAnd) && m.jump(c + 3, Opcode::kJumpIfFalse)) {
      return {kFusedCompareConstAnd, n};
    }
  }
  // Two loads and an operator.
  if (v0 && (v1 || k1) && m.fits(i, 3)) {
    Opcode o = m.op(i + 2);
    if (int c = CompareIndex(o); c >= 0) {
      if (m.fits(i, 4) && m.jump(i + 3, Opcode::kJumpIfFalse)) {
        return {CompareOpcode(v1 ? kVVJ : kVKJ, c), 4};
      }
      // The Boolean pushed, or joined to an AND or OR right after (bounds tests chained:
      // `nr >= 0 and nr < h and ...`).
      if (chainBranch(i + 3)) return {CompareOpcode(v1 ? kCVV : kCVK, c), 3};
    }
    if (int a = ArithIndex(o); a >= 0 && (v1 || n1)) {
      if (m.fits(i, 4) && m.local(i + 3, Opcode::kStoreVar)) {
        return {ArithOpcode(v1 ? kVVSt : kVKSt, a), 4};
      }
      return {ArithOpcode(v1 ? kVV : kVK, a), 3};
    }
  }
  // A comparison that ends a condition's `and`: ... and x <= limit.
  if ((v0 || k0) && m.fits(i, 4) && CompareIndex(m.op(i + 1)) >= 0 && m.is(i + 2, Opcode::kAnd) &&
      m.jump(i + 3, Opcode::kJumpIfFalse)) {
    return {v0 ? kFusedCompareVarAnd : kFusedCompareConstAnd, 4};
  }
  // An element of the array on the stack at the index above it plus or minus an integer
  // constant: seen[(r + 1) * W + c + 1].
  if (m.integerConstant(i) && m.fits(i, 3) &&
      (m.is(i + 1, Opcode::kAdd) || m.is(i + 1, Opcode::kSub)) &&
      m.is(i + 2, Opcode::kIndexGet)) {
    // Compared with a load as kFusedIndexOffset's element is: seen[(r + 1) * W + c + 1] == false.
    if (m.fits(i, 5) && m.load(i + 3) && CompareIndex(m.op(i + 4)) >= 0 && chainBranch(i + 5) &&
        (!m.is(i + 5, Opcode::kJumpIfFalse) || m.jump(i + 5, Opcode::kJumpIfFalse))) {
      return {kFusedIndexStack, 5};
    }
    return {kFusedIndexStack, 3};
  }
  // One load and an operator whose left operand is on the stack.
  if ((v0 || k0) && m.fits(i, 2)) {
    Opcode o = m.op(i + 1);
    if (int c = CompareIndex(o); c >= 0) {
      if (m.fits(i, 3) && m.jump(i + 2, Opcode::kJumpIfFalse)) {
        return {CompareOpcode(v0 ? kSVJ : kSKJ, c), 3};
      }
      return {static_cast<uint8_t>((v0 ? kFusedCompareVar : kFusedCompareConst) + c), 2};
    } else if (int a = ArithIndex(o); a >= 0 && (v0 || n0)) {
      if (m.fits(i, 3) && m.local(i + 2, Opcode::kStoreVar)) {
        return {ArithOpcode(v0 ? kSVSt : kSKSt, a), 3};
      }
      return {ArithOpcode(v0 ? kSV : kSK, a), 2};
    }
  }
  if (v0 && m.fits(i, 2) && m.field(i + 1)) {
    // A method called with one local or constant: m.has(k), b.WriteString(" ").
    if (m.fits(i, 4) && (m.local(i + 2, Opcode::kLoadVar) || m.constant(i + 2, false)) &&
        m.is(i + 3, Opcode::kCall) && m.operand(i + 3) == 1) {
      return {kFusedMethodCall, 4};
    }
    return {kFusedField, 2};
  }
  // A global called with a local and a simple value, stored back into that local:
  // xs = append(xs, v) when the global holds append.
  if (m.global(i, "append") && m.local(i + 1, Opcode::kLoadVar)) {
    auto load = [&](size_t j) { return m.local(j, Opcode::kLoadVar) || m.constant(j, false); };
    size_t call = 0;
    if (m.fits(i, 5) && load(i + 2) && m.is(i + 3, Opcode::kCall)) {
      call = i + 3;
    } else if (m.fits(i, 7) && load(i + 2) && load(i + 3) && Arithmetic(m.op(i + 4))) {
      call = i + 5;
    }
    int n = static_cast<int>(call - i) + 2;
    if (call && m.fits(i, n) && m.is(call, Opcode::kCall) && m.operand(call) == 2 &&
        m.local(call + 1, Opcode::kStoreVar) && m.operand(call + 1) == m.operand(i + 1)) {
      return {kFusedAppend, n};
    }
  }
  // A global called with one local: len(xs) when the global holds len.
  if (m.global(i, "len") && m.fits(i, 3) && m.local(i + 1, Opcode::kLoadVar) &&
      m.is(i + 2, Opcode::kCall) && m.operand(i + 2) == 1) {
    return {kFusedLen, 3};
  }
  if (v0 && m.fits(i, 2) && m.is(i + 1, Opcode::kReturn)) return {kFusedReturnVar, 2};
  // A local or constant stored into a local: sum := 0, t := x.
  if ((v0 || k0) && m.fits(i, 2) && m.local(i + 1, Opcode::kStoreVar)) {
    return {v0 ? kFusedVarLocal : kFusedConstLocal, 2};
  }
  // An element of the array or map on the stack by a local: grid[i][j].
  if (v0 && m.fits(i, 2) && m.is(i + 1, Opcode::kIndexGet)) return {kFusedIndexStack, 2};
  // An operator computing a stored element's or field's value from two on the stack.
  if (storeOp(i) && m.fits(i, 2)) {
    if (m.is(i + 1, Opcode::kIndexSet)) return {kFusedOpStore, 2};
    if (m.field(i + 1, Opcode::kFieldSet)) return {kFusedFieldStore, 2};
  }
  // A product added to a value, both on the stack, and stored: sum += a[k] * b[k].
  if (m.is(i, Opcode::kMul) && m.fits(i, 3) &&
      (m.is(i + 1, Opcode::kAdd) || m.is(i + 1, Opcode::kSub)) &&
      m.local(i + 2, Opcode::kStoreVar)) {
    return {kFusedMulAddStore, 3};
  }
  // An operator whose result is stored.
  if (int a = ArithIndex(m.op(i)); a >= 0 && m.fits(i, 2) && m.local(i + 1, Opcode::kStoreVar)) {
    return {ArithOpcode(kSSt, a), 2};
  }
  return {0, 1};
}

// A for-in loop over an array holds it two or three times: in the loop's internal slots (the
// iterable, and what ITER_KEYS 1 made of it: the array itself, from which each element is read)
// and, for `for x in xs`, in the local xs. The element read (kFusedIndex or kFusedIndexStore)
// keeps those other slots + 1 in the CacheLayout fields of its second and third instructions,
// so that while tasks run the read still goes without the array's lock when this frame holds
// every reference to it (see OwnedHere in run_loop.cc). `code` is the run form before its fused
// opcodes are written in.
void MarkLoopTwins(std::vector<Instruction>& code, const std::vector<uint8_t>& fused,
                   int64_t frameSlots) {
  struct Twins {
    int32_t reads;     // the slot the elements are read from
    int32_t iterable;  // the loop's iterable
    int32_t source;    // the local the iterable was copied from, or -1
  };
  auto slot = [&](const Instruction& in, Opcode op) {
    return in.Op == op && in.Operand >= 0 && in.Operand < frameSlots && in.Operand < 0xffff
               ? in.Operand
               : -1;
  };
  std::vector<Twins> loops;
  for (size_t j = 1; j + 1 < code.size(); ++j) {
    if (code[j].Op != Opcode::kIterKeys || code[j].Operand != 1) continue;
    int32_t iterable = slot(code[j - 1], Opcode::kLoadVar);
    int32_t reads = slot(code[j + 1], Opcode::kStoreVar);
    if (iterable < 0 || reads < 0 || iterable == reads) continue;
    int32_t source = -1;
    if (j >= 3 && slot(code[j - 2], Opcode::kStoreVar) == iterable) {
      source = slot(code[j - 3], Opcode::kLoadVar);
      if (source == iterable || source == reads) source = -1;
    }
    loops.push_back({reads, iterable, source});
  }
  if (loops.empty()) return;
  for (size_t i = 0; i + 2 < code.size(); ++i) {
    if (fused[i] != kFusedIndex && fused[i] != kFusedIndexStore) continue;
    for (const Twins& t : loops) {
      if (code[i].Operand != t.reads) continue;
      code[i + 2].CacheLayout = static_cast<uint16_t>(t.iterable + 1);
      code[i + 1].CacheLayout = static_cast<uint16_t>(t.source + 1);
      break;
    }
  }
}

}  // namespace

namespace {

// Whether code of g, or of a function defined in it that captures the same variable, may store
// to g's captured variable `index` (SET_FREE).
bool StoresCapture(const CompiledFunction& g, int64_t index, int depth = 0) {
  if (depth > 64 || !g.unit) return true;
  const auto& constants = g.unit->Constants;
  for (const Instruction& in : g.instructions) {
    if (in.Op == Opcode::kSetFree && in.Operand == index) return true;
    if (in.Op != Opcode::kClosure) continue;
    if (in.Operand < 0 || static_cast<size_t>(in.Operand) >= constants.size()) return true;
    const auto* h = constants[static_cast<size_t>(in.Operand)].as<CompiledFunction>();
    if (!h) continue;
    for (size_t j = 0; j < h->capturedLocalIndices.size(); ++j) {
      if (h->capturedLocalIndices[j] == ~index &&
          StoresCapture(*h, static_cast<int64_t>(j), depth + 1)) {
        return true;
      }
    }
  }
  return false;
}

// Marks the CLOSURE instructions of fn's run form with the captures its closure may hold by
// value rather than in a shared cell (bit i: capture i): parameters of fn that no code stores
// to, neither fn's own nor that of a function capturing them. Such a variable keeps the value
// it was called with, so every closure seeing a copy of it sees what a cell would hold.
void MarkValueCaptures(const CompiledFunction& fn, std::vector<Instruction>& code) {
  if (!fn.unit) return;
  const auto& constants = fn.unit->Constants;
  for (size_t i = 0; i < fn.instructions.size(); ++i) {
    const Instruction& in = fn.instructions[i];
    if (in.Op != Opcode::kClosure || in.Operand < 0 ||
        static_cast<size_t>(in.Operand) >= constants.size()) {
      continue;
    }
    const auto* g = constants[static_cast<size_t>(in.Operand)].as<CompiledFunction>();
    if (!g || g->numFree != static_cast<int64_t>(g->capturedLocalIndices.size())) continue;
    uint16_t mask = 0;
    for (size_t j = 0; j < g->capturedLocalIndices.size() && j < 16; ++j) {
      int64_t e = g->capturedLocalIndices[j];
      if (e < 0 || e >= fn.paramCount || e >= fn.localCount) continue;
      bool stored = std::any_of(fn.instructions.begin(), fn.instructions.end(),
                                [e](const Instruction& x) {
                                  return x.Op == Opcode::kStoreVar && x.Operand == e;
                                });
      if (!stored && !StoresCapture(*g, static_cast<int64_t>(j))) mask |= uint16_t(1u << j);
    }
    code[i].CacheLayout = mask;
  }
}

// The next number of a run of site numbers from 1, or 0 when every number is taken.
uint16_t NextSite(std::atomic<uint32_t>& next) {
  uint32_t n = next.fetch_add(1, std::memory_order_relaxed) + 1;
  return n <= UINT16_MAX ? static_cast<uint16_t>(n) : 0;
}

}  // namespace

uint16_t NewMethodSite() {
  static std::atomic<uint32_t> next{0};
  return NextSite(next);
}

uint16_t NewModuleSite() {
  static std::atomic<uint32_t> next{0};
  return NextSite(next);
}

void PrepareRunForm(const CompiledFunction& fn) {
  if (fn.runForm.load(std::memory_order_acquire)) return;
  auto form = std::make_unique<bytecode::RunForm>();
  // Room for the end mark from the start: appending it to an exact-size copy would double the
  // run form of a long function.
  form->code.reserve(fn.instructions.size() + 1);
  form->code.assign(fn.instructions.begin(), fn.instructions.end());
  form->frameSlots = fn.localCount;
  // Opcode bytes of the machine's own instructions are unknown opcodes in compiled code: they
  // run as such, never as the fused instruction of the same number.
  for (Instruction& in : form->code) {
    if (IsMachineOpcode(static_cast<uint8_t>(in.Op))) in.Op = static_cast<Opcode>(kUnknownOp);
    in.CacheSlot = 0;  // the access-site caches start empty
    in.CacheLayout = 0;
  }
  // Compiler-internal variables (negative slots) get frame slots above the function's own.
  // Code naming a slot beyond its slot count is not the compiler's: it runs as it is.
  std::vector<int32_t> internals;
  bool compiled = fn.unit.get() != nullptr;
  for (const Instruction& in : fn.instructions) {
    if (!compiled) break;
    if (in.Op != Opcode::kLoadVar && in.Op != Opcode::kStoreVar) continue;
    if (in.Operand >= 0) {
      if (in.Operand >= fn.localCount) compiled = false;
      continue;
    }
    if (std::find(internals.begin(), internals.end(), in.Operand) == internals.end()) {
      internals.push_back(in.Operand);
    }
  }
  if (compiled) {
    MarkValueCaptures(fn, form->code);
    form->frameSlots = fn.localCount + static_cast<int64_t>(internals.size());
    for (Instruction& in : form->code) {
      if ((in.Op == Opcode::kLoadVar || in.Op == Opcode::kStoreVar) && in.Operand < 0) {
        auto at = std::find(internals.begin(), internals.end(), in.Operand) - internals.begin();
        in.Operand = static_cast<int32_t>(fn.localCount + at);
      }
    }
    Matcher m(fn, form->code, form->frameSlots);
    std::vector<bool> floats = FloatLocals(fn, form->code, form->frameSlots);
    m.setFloats(&floats);
    std::vector<uint8_t> fused(form->code.size(), 0);
    std::vector<bool> starts(form->code.size(), false);
    struct MethodCall {
      size_t read;  // kFusedField's or kFusedMethodCall's run, or a FIELD_GET of its own
      size_t call;
      uint8_t op;
      bool pending = false;  // the arguments call
    };
    std::vector<MethodCall> methodCalls;
    struct BorrowedCall {
      size_t read;  // a global's or local's read
      size_t call;
      uint8_t op;
    };
    std::vector<BorrowedCall> borrowedCalls;
    std::vector<size_t> pairs;  // kFusedStorePair runs
    struct StoreEnd {
      size_t store;  // the INDEX_SET ending a kFusedOpStore run
      size_t start;  // the run's first instruction
    };
    std::vector<StoreEnd> storeEnds;
    for (size_t i = 0; kFusing && i < form->code.size();) {
      auto [op, n] = Match(m, i);
      if (op == kFusedField || op == kFusedMethodCall) {
        // kFusedMethodCall's run falls back to kFusedMethodField when its CALL is marked.
        if (size_t call = m.methodCall(i + 2)) {
          methodCalls.push_back(
              {i, call, op == kFusedField ? kFusedMethodField : kFusedMethodCall});
        } else if (size_t marked = m.methodCall(i + 2, true);
                   marked && m.operand(i) < UINT16_MAX) {
          methodCalls.push_back({i, marked, kFusedMethodField, true});
        }
      } else if (!op && m.field(i)) {
        if (size_t call = m.methodCall(i + 1)) methodCalls.push_back({i, call, kFusedMethodGet});
      } else if (!op && m.is(i, Opcode::kLoadGlobal)) {
        if (size_t call = m.methodCall(i + 1, true)) {
          borrowedCalls.push_back({i, call, kFusedGlobalCall});
        }
      } else if (!op && m.local(i, Opcode::kLoadVar)) {
        if (size_t call = m.methodCall(i + 1, true)) {
          borrowedCalls.push_back({i, call, kFusedLocalCall});
        }
      } else if (!op && m.is(i, Opcode::kGetFree)) {
        if (size_t call = m.methodCall(i + 1, true)) {
          borrowedCalls.push_back({i, call, kFusedLocalCall});
          form->code[i].CacheSlot = kLocalCallFree;
        }
      }
      if (op) fused[i] = FloatForm(op, form->code, i, floats);
      if (op == kFusedVarElem) {
        form->code[i].CacheSlot = form->code[i + 1].Op == Opcode::kLoadGlobal ? kVarLenBranch
                                  : form->code[i + 5].Op == Opcode::kStoreVar ? kVarElemStore
                                  : form->code[i + 3].Op == Opcode::kIndexGet ? kVarElemBranch
                                                                              : kVarSumBranch;
      }
      if (op == kFusedOpStore) {
        // The operator is the run's last but one instruction.
        uint8_t kind = n == 2                        ? kOpStoreStack
                       : n == 5                      ? kOpStoreElem
                       : m.is(i, Opcode::kLoadVar)   ? kOpStoreVar
                                                     : kOpStoreConst;
        form->code[i].CacheSlot = static_cast<uint8_t>(kind | ArithIndex(m.op(i + n - 2)) << 2);
        storeEnds.push_back({i + n - 1, i});
      }
      if (op == kFusedFieldStore && m.field(i + n - 2)) {
        form->code[i].CacheSlot = n == 4 ? kFieldCopy : kFieldChain;
      }
      if (op == kFusedFieldStore && ArithIndex(m.op(i + n - 2)) >= 0) {
        // The operator is the run's last but one instruction.
        uint8_t kind = n == 2                      ? kOpStoreStack
                       : m.is(i, Opcode::kLoadVar) ? kOpStoreVar
                                                   : kOpStoreConst;
        form->code[i].CacheSlot =
            static_cast<uint8_t>(kFieldStoreOp | kind | ArithIndex(m.op(i + n - 2)) << 2);
      }
      if (op == kFusedStorePair) pairs.push_back(i);
      if (op == kFusedIndexConst && n > 3) form->code[i].CacheSlot = static_cast<uint8_t>(n / 2);
      if (op == kFusedIndexStack && n > 2) {
        form->code[i].CacheSlot = n == 4 ? kStackOffset : n == 3 ? kStackShift : kStackShiftTest;
      }
      if (op == kFusedIndexOffset && n > 5) {
        bool join = m.is(i + 5, Opcode::kAnd) || m.is(i + 5, Opcode::kOr);
        form->code[i].CacheSlot = m.is(i + 5, Opcode::kStoreVar) ? kOffsetStore
                                  : m.load(i + 5)                  ? kOffsetTest
                                  : join ? (n == 6 ? kOffsetJoin : kOffsetJoinBranch)
                                         : (n == 6 ? kOffsetArith : kOffsetBranch);
      }
      if (op == kFusedIndexOffsetStore &&
          (m.is(i + 3, Opcode::kMul) || m.is(i + 5, Opcode::kMul))) {
        form->code[i].CacheSlot = kIndexProduct;
      }
      if (op == kFusedElemTest || op == kFusedElemPairBranch || op == kFusedElemCompare) {
        // The comparison is the run's last instruction, or the last but one before its
        // JUMP_IF_FALSE.
        size_t c = m.is(i + n - 1, Opcode::kJumpIfFalse) ? i + n - 2 : i + n - 1;
        form->code[i].CacheSlot = CompareMask(m.op(c));
        // An AND and a JUMP_IF_FALSE right after the run (`... and d[j] + 1 > d[i] {`).
        if (c == i + n - 1 && m.is(i + n, Opcode::kAnd) &&
            m.is(i + n + 1, Opcode::kJumpIfFalse)) {
          form->code[i].CacheSlot |= kElemTestFollow;
        }
        if (op == kFusedElemTest && n == 9) form->code[i].CacheSlot |= kElemTestSum;
      }
      if (op == kFusedCompareConstAnd && n > 4) {
        form->code[i].CacheSlot =
            static_cast<uint8_t>(CompareMask(m.op(i + 2)) | (n == 10 ? kAndFloatSum : 0) |
                                 (n == 14 ? kAndFloatNorm : 0) |
                                 FloatOrder(m.op(i + n - 3)) << kAndFloatOrderShift);
      }
      if (op == kFusedDotStep) {
        int x = m.elementRead(i + 1);
        int y = m.elementRead(i + 1 + x);
        form->code[i].CacheSlot = static_cast<uint8_t>((x == 5 ? 1 : 0) | (y == 5 ? 2 : 0));
      }
      starts[i] = true;
      if (op == kFusedAppend) {
        // The value appended (x % 1000) is fused too, for when the site runs unfused.
        auto [inner, k] = Match(m, i + 2);
        if (inner && i + 2 + k <= i + n - 2) fused[i + 2] = inner;
      }
      i += n;
    }
    // A pair is made only when its CALL runs as an instruction of its own.
    for (const MethodCall& c : methodCalls) {
      // The CALL must run as an instruction of its own, or as the last of kFusedMethodCall's
      // run, which runs it on its own whenever the run does not call.
      bool own = starts[c.call] && !fused[c.call];
      if (!own && !(c.op == kFusedMethodCall && c.call == c.read + 3)) continue;
      fused[c.read] = c.op;
      fused[c.call] = kFusedPairedCall;
      // kFusedMethodCall's read becomes kFusedMethodField's when it meets a struct.
      if (c.op == kFusedMethodGet) {
        form->code[c.read].CacheLayout = NewMethodSite();
        // Its receiver a field of a local struct: the read of the field runs with it.
        size_t r = c.read - 2;
        if (c.read >= 2 && form->code[c.read].CacheLayout != 0 && starts[r] &&
            fused[r] == kFusedField && !starts[r + 1] && m.fits(r, 3) &&
            form->code[r].CacheSlot == 0) {
          fused[r] = kFusedMethodGet;
          form->code[r].CacheSlot = kFieldReceiver;
        }
      }
      if ((c.op == kFusedMethodField || c.op == kFusedMethodCall) && !c.pending) {
        form->code[c.read].CacheLayout = NewMethodSite();
        size_t k = c.call - (c.read + 2);
        bool direct = k <= kMaxDirectArgs;
        for (size_t j = c.read + 2; direct && j < c.call; ++j) direct = m.load(j) && !fused[j];
        if (direct) form->code[c.read].CacheSlot = static_cast<uint8_t>(kDirectArgs + k);
      }
      if (c.pending) {
        form->code[c.read].CacheSlot = kPendingRead;
        form->code[c.read].CacheLayout = NewMethodSite();
        form->code[c.call].CacheLayout = static_cast<uint16_t>(m.operand(c.read) + 1);
      }
    }
    for (const BorrowedCall& c : borrowedCalls) {
      if (!starts[c.call] || fused[c.call]) continue;
      fused[c.read] = c.op;
      fused[c.call] = kFusedBorrowedCall;
    }
    // A global read on its own followed by a field read that begins a run of its own (a
    // method read, or nothing fused), which it may then skip.
    for (size_t i = 0; i + 1 < fused.size(); ++i) {
      if (fused[i] || !starts[i] || !m.is(i, Opcode::kLoadGlobal) || !starts[i + 1] ||
          (fused[i + 1] && fused[i + 1] != kFusedMethodGet) || !m.field(i + 1) || !m.fits(i, 2)) {
        continue;
      }
      if (uint16_t site = NewModuleSite()) {
        fused[i] = kFusedModuleRead;
        form->code[i].CacheLayout = site;
        if (m.fits(i, 7) && (m.local(i + 2, Opcode::kLoadVar) || m.constant(i + 2, true)) &&
            m.is(i + 3, Opcode::kCall) && m.operand(i + 3) == 1 &&
            m.is(i + 4, Opcode::kUnpackTuple) && m.operand(i + 4) == 2 &&
            m.local(i + 5, Opcode::kStoreVar) && m.local(i + 6, Opcode::kStoreVar)) {
          form->code[i].CacheSlot = kModuleNumberCall;
        }
      }
    }
    // A store pair leaves its two values unpushed only for the kFusedOpStore run that ends
    // its store, which it tells where to find them; otherwise it runs as the two loads.
    for (size_t p : pairs) {
      size_t store = m.storedValue(p + 2);
      auto end = std::find_if(storeEnds.begin(), storeEnds.end(),
                              [store](const StoreEnd& e) { return e.store == store; });
      if (end == storeEnds.end()) {
        fused[p] = 0;
        continue;
      }
      form->code[end->start].CacheLayout = static_cast<uint16_t>(end->start - p);
    }
    MarkLoopTwins(form->code, fused, form->frameSlots);
    // Two element tests chained by an AND and branched on (kElemTestChain).
    for (size_t i = 0; i < fused.size(); ++i) {
      if (fused[i] != kFusedElemPairBranch) continue;
      size_t next = i + (m.is(i + 5, Opcode::kIndexGet) ? 7 : 9);
      constexpr uint8_t kSumFollowed = kElemTestSum | kElemTestFollow;
      if (next < fused.size() && fused[next] == kFusedElemTest &&
          (form->code[next].CacheSlot & kSumFollowed) == kSumFollowed) {
        form->code[i].CacheSlot |= kElemTestChain;
      }
    }
    // A step of a constant that fits 16 bits, the slot stored being the slot read, keeps it
    // (`count++` in a loop's body).
    for (size_t i = 0; i + 5 < fused.size(); ++i) {
      if (fused[i] != kFusedStep || m.operand(i) != m.operand(i + 4)) continue;
      int64_t d = fn.unit->Constants[m.operand(i + 2)].asInteger();
      if (m.is(i + 3, Opcode::kSub)) d = d == INT64_MIN ? d : -d;
      if (d == 0 || d < INT16_MIN || d > INT16_MAX) continue;
      form->code[i].CacheLayout = static_cast<uint16_t>(static_cast<int16_t>(d));
    }
    // A loop's step that jumps back to the loop's test runs the test too.
    for (size_t i = 0; i + 4 < fused.size(); ++i) {
      if (fused[i] != kFusedStepJump && fused[i] != kFusedStoreJump) continue;
      bool step = fused[i] == kFusedStepJump;
      size_t store = step ? i + 4 : i + 3;
      size_t jump = step ? i + 6 : i + 4;
      auto t = static_cast<size_t>(bytecode::JumpTarget(static_cast<int64_t>(jump), m.operand(jump)));
      for (Opcode o : {Opcode::kLt, Opcode::kLte}) {
        if (m.operand(t) != m.operand(store)) break;
        uint8_t le = o == Opcode::kLte ? kLoopTestLe : 0;
        if (fused[t] == CompareOpcode(kVVJ, CompareIndex(o))) {
          form->code[i].CacheSlot = kLoopTestVar | le;
        }
        if (fused[t] == CompareOpcode(kVKJ, CompareIndex(o)) && m.integerConstant(t + 1)) {
          form->code[i].CacheSlot = kLoopTestConst | le;
        }
        if (m.fits(t, 6) && m.local(t, Opcode::kLoadVar) && m.local(t + 1, Opcode::kLoadVar) &&
            m.integerConstant(t + 2) && (m.is(t + 3, Opcode::kAdd) || m.is(t + 3, Opcode::kSub)) &&
            m.is(t + 4, o) && m.is(t + 5, Opcode::kJumpIfFalse)) {
          uint8_t sub = m.is(t + 3, Opcode::kSub) ? kLoopTestSub : 0;
          form->code[i].CacheSlot = kLoopTestOffset | sub | le;
        }
      }
      // A test the other way (`i >= 0`), which only the quick form runs.
      for (Opcode o : {Opcode::kGt, Opcode::kGte}) {
        if (m.operand(t) != m.operand(store)) break;
        uint8_t ge = kLoopTestGt | (o == Opcode::kGte ? kLoopTestLe : 0);
        if (fused[t] == CompareOpcode(kVVJ, CompareIndex(o))) {
          form->code[i].CacheSlot = kLoopTestVar | ge;
        }
        if (fused[t] == CompareOpcode(kVKJ, CompareIndex(o)) && m.integerConstant(t + 1)) {
          form->code[i].CacheSlot = kLoopTestConst | ge;
        }
      }
      // The quick form: a constant step of a local, with a test of it whose bound is another
      // slot or a constant, or (of `s++`) with none.
      uint8_t test = form->code[i].CacheSlot;
      size_t k = step ? i + 2 : i + 1;
      bool tested = (test & (kLoopTestVar | kLoopTestConst)) != 0;
      int64_t d = 0;
      if (m.integerConstant(k)) {
        d = fn.unit->Constants[m.operand(k)].asInteger();
        if (m.is(k + 1, Opcode::kSub)) d = d == INT64_MIN ? d : -d;
      }
      if (!(tested || (step && test == 0)) || m.operand(i) != m.operand(store) ||
          !m.integerConstant(k) ||
          ((test & kLoopTestVar) && m.operand(t + 1) == m.operand(store)) ||
          d < INT16_MIN || d > INT16_MAX) {
        if (test & kLoopTestGt) form->code[i].CacheSlot = 0;
        continue;
      }
      form->code[i].CacheSlot = test | kLoopStepQuick;
      form->code[i].CacheLayout = static_cast<uint16_t>(static_cast<int16_t>(d));
    }
    // A local compared with None runs under kFusedStepJump (after the steps' pass above, which
    // reads that opcode as a step's).
    for (size_t i = 0; i < fused.size(); ++i) {
      for (int shape : {kVKJ, kCVK}) {
        bool eq = fused[i] == CompareOpcode(shape, CompareIndex(Opcode::kEq));
        if ((eq || fused[i] == CompareOpcode(shape, CompareIndex(Opcode::kNeq))) &&
            m.constantAt(i + 1).isNull()) {
          fused[i] = kFusedStepJump;
          form->code[i].CacheSlot = shape == kVKJ ? (eq ? kNoneEqBranch : kNoneNeBranch)
                                                  : (eq ? kNoneEqJoin : kNoneNeJoin);
        }
      }
      if (fused[i] == kFusedFieldCompare && m.constant(i + 2, false) &&
          m.constantAt(i + 2).isNull() && (m.is(i + 3, Opcode::kEq) || m.is(i + 3, Opcode::kNeq))) {
        fused[i] = kFusedStepJump;
        form->code[i].CacheSlot = m.is(i + 3, Opcode::kEq) ? kNoneFieldEq : kNoneFieldNe;
      }
    }
    // A JUMP to other JUMPs, or to the head of an endless loop, goes past them (kFusedSwap's
    // threaded jump); any other JUMP is threaded too, passing none.
    auto own = [&](size_t x) { return x < fused.size() && starts[x] && !fused[x]; };
    for (size_t i = 0; kFusing && i < fused.size(); ++i) {
      if (!own(i) || !m.jump(i, Opcode::kJump)) continue;
      auto at = [&](size_t x) {
        return static_cast<size_t>(bytecode::JumpTarget(static_cast<int64_t>(x), m.operand(x)));
      };
      size_t t = at(i);
      int passed = 0;
      while (passed < 8 && own(t) && m.jump(t, Opcode::kJump)) {
        t = at(t);
        ++passed;
      }
      if (own(t) && own(t + 1) && own(t + 2) && m.constant(t, false) &&
          m.constantAt(t).isBoolean() && m.constantAt(t).asBoolean() &&
          m.is(t + 1, Opcode::kJumpIfFalse)) {
        t += 2;
        passed += 2;
      }
      // A JUMP to anything else takes the same path (its target known to lie in the code,
      // which the unfused JUMP tests at each pass).
      int64_t offset = static_cast<int64_t>(t) - static_cast<int64_t>(i + 1);
      if (t >= fused.size() || offset < INT16_MIN || offset > INT16_MAX) continue;
      fused[i] = kFusedSwap;
      form->code[i].CacheSlot = static_cast<uint8_t>(passed + 1);
      form->code[i].CacheLayout = static_cast<uint16_t>(static_cast<int16_t>(offset));
    }
    // Struct literals whose layouts are known before they run (kStructBegin), last: their
    // loads and BUILD_STRUCT must be instructions of their own that nothing else marks.
    std::vector<size_t> names;
    auto unmarked = [&](size_t x) {
      return starts[x] && !fused[x] && form->code[x].CacheSlot == 0 &&
             form->code[x].CacheLayout == 0;
    };
    for (size_t b = 0; kFusing && b + 2 < fused.size(); ++b) {
      if (!unmarked(b) || !unmarked(b + 1) || !m.stringConstant(b) ||
          !m.stringConstant(b + 1)) {
        continue;
      }
      size_t build = m.structLiteral(b, names);
      if (!build || !unmarked(build) ||
          !std::all_of(names.begin(), names.end(), [&](size_t x) { return unmarked(x); })) {
        continue;
      }
      std::vector<value::Value> pairs;
      pairs.push_back(m.constantAt(b + 1));
      pairs.emplace_back();
      for (size_t x : names) {
        pairs.push_back(m.constantAt(x));
        pairs.emplace_back();
      }
      value::Ref<value::StructLayout> layout = value::StructLayout::OfLiteral(
          *m.constantAt(b).as<value::String>(), pairs.data(), names.size() + 1);
      if (layout->Id() == 0 || layout->Id() > UINT16_MAX) continue;
      auto own = static_cast<uint8_t>(Opcode::kBuildStruct);
      fused[b] = own;
      form->code[b].CacheSlot = kStructBegin;
      // b + 1 stays a LOAD_CONST: b's run covers it, and runs it when b runs as its own load.
      for (size_t x : names) {
        fused[x] = own;
        form->code[x].CacheSlot = kStructName;
      }
      form->code[build].CacheSlot = kStructBuild;
      form->code[build].CacheLayout = static_cast<uint16_t>(layout->Id());
    }
    // A float vv or sv run whose result the next run, a float svst, takes as its left operand
    // (`zr = tr - ti + cr`, `zi = 2.0 * zr * zi + ci`) passes it on without pushing it.
    auto floatArith = [](uint8_t op, int form) {
      for (int a = 0; a < 4; ++a) {
        if (op == FloatArithOpcode(form, a)) return a;
      }
      return -1;
    };
    for (size_t i = 0; kFusing && i < fused.size(); ++i) {
      int a = floatArith(fused[i], kFloatVV);
      int chained = kFloatVVChain;
      size_t next = i + 3;
      if (a < 0) {
        a = floatArith(fused[i], kFloatSV);
        chained = kFloatSVChain;
        next = i + 2;
      }
      if (a < 0 || !starts[i] || next >= fused.size() || !starts[next]) continue;
      int b = floatArith(fused[next], kFloatSVSt);
      if (b < 0) continue;
      fused[i] = FloatArithOpcode(chained, a);
      form->code[next - 1].CacheSlot = static_cast<uint8_t>(b);
    }
    for (size_t i = 0; i < fused.size(); ++i) {
      if (fused[i]) form->code[i].Op = static_cast<Opcode>(fused[i]);
    }
  }
  form->code.emplace_back(static_cast<Opcode>(kRunEndOp));
  if (form->frameSlots - fn.paramCount <= kReentrantRoom) form->reentrant = &fn;
  form->head = {&fn, form->reentrant, form->code.data(),
                form->code.data() + form->code.size() - 1, form->frameSlots};
  const bytecode::RunForm* expected = nullptr;
  if (fn.runForm.compare_exchange_strong(expected, form.get(), std::memory_order_acq_rel)) {
    form.release();
  }
}

}  // namespace morvith::vm
