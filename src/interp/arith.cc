// Arithmetic trees (see arith.h): their programs and their evaluator.
#include "interp/arith.h"

#include <cmath>
#include <mutex>

#include "interp/eval.h"
#include "value/operators.h"

namespace morvith::interp {

// Every operator step's code is its BinOp number times 4 plus a source, so an operator numbered 5
// has codes from 20 up. Load, push, negate, not and end must lie above that range, or a step in
// RunArith would match the wrong case.
static_assert(static_cast<int>(BinOp::kOther) * 4 <= ArithStep::kLoad,
              "operator codes run into the other steps' codes");

namespace arith {

// Reads a value as a Num; false for an unbound slot or a missing value.
[[gnu::always_inline]] inline bool numOf(const Value& v, Num& out) {
  // For an object or null only the kind is written and the payload keeps whatever it held, so code
  // that takes such a Num must look at kind alone.
  if (v.isFloat()) {
    out.setFloat(v.asFloat());
  } else if (v.isInteger()) {
    out.setInt(v.asInteger());
  } else if (v.isBoolean()) {
    out.setBool(v.asBoolean());
  } else if (v.isObject()) {
    out.kind = Num::kObject;
  } else if (v.isNull()) {
    out.kind = Num::kNull;
  } else {
    return false;
  }
  return true;
}

// The operands come by value, so out may be the accumulator they were read from. An operator that
// is no comparison falls through to false, and this is how floatNum refuses `%` and the bit
// operators.
template <BinOp kOp, class T>
[[gnu::always_inline]] inline bool compareNum(T a, T b, Num& out) {
  if constexpr (kOp == BinOp::kLt) return out.setBool(a < b), true;
  if constexpr (kOp == BinOp::kGt) return out.setBool(a > b), true;
  if constexpr (kOp == BinOp::kLe) return out.setBool(a <= b), true;
  if constexpr (kOp == BinOp::kGe) return out.setBool(a >= b), true;
  if constexpr (kOp == BinOp::kEq) return out.setBool(a == b), true;
  if constexpr (kOp == BinOp::kNe) return out.setBool(a != b), true;
  return false;
}

template <BinOp kOp>
[[gnu::always_inline]] inline bool floatNum(double a, double b, Num& out) {
  if constexpr (kOp == BinOp::kAdd) return out.setFloat(a + b), true;
  if constexpr (kOp == BinOp::kSub) return out.setFloat(a - b), true;
  if constexpr (kOp == BinOp::kMul) return out.setFloat(a * b), true;
  // A zero divisor, -0.0 included, leaves out untouched and fails the whole tree, so the general
  // evaluator decides what a division by zero gives.
  if constexpr (kOp == BinOp::kDiv) return b != 0 && (out.setFloat(a / b), true);
  // Rounds down, not toward zero: -7.0 by 2.0 is -3.5 and gives -4.0.
  if constexpr (kOp == BinOp::kFloorDiv) return b != 0 && (out.setFloat(std::floor(a / b)), true);
  return compareNum<kOp>(a, b, out);
}

template <BinOp kOp>
[[gnu::always_inline]] inline bool intNum(int64_t a, int64_t b, Num& out) {
  if constexpr (kOp == BinOp::kAdd) return out.setInt(value::WrapAdd(a, b)), true;
  if constexpr (kOp == BinOp::kSub) return out.setInt(value::WrapSub(a, b)), true;
  if constexpr (kOp == BinOp::kMul) return out.setInt(value::WrapMul(a, b)), true;
  if constexpr (kOp == BinOp::kBitAnd) return out.setInt(a & b), true;
  if constexpr (kOp == BinOp::kBitOr) return out.setInt(a | b), true;
  if constexpr (kOp == BinOp::kBitXor) return out.setInt(a ^ b), true;
  if constexpr (kOp == BinOp::kDiv || kOp == BinOp::kMod || kOp == BinOp::kFloorDiv) {
    constexpr value::BinaryOperator vop = kOp == BinOp::kDiv   ? value::BinaryOperator::kDiv
                                          : kOp == BinOp::kMod ? value::BinaryOperator::kMod
                                                               : value::BinaryOperator::kFloorDiv;
    int64_t n;
    // A pair that IntegerArithmetic refuses fails here too. The result goes through n, so out is
    // written only on success.
    if (!value::IntegerArithmetic(vop, a, b, n)) return false;
    return out.setInt(n), true;
  }
  return compareNum<kOp>(a, b, out);
}

// An integer and a float, null and an object, or anything else (which fails).
bool mixedNum(BinOp op, const Num& l, const Num& r, Num& out);

// Applies an operator to the accumulator and a right operand.
template <BinOp kOp>
[[gnu::always_inline]] inline bool applyNum(Num& acc, const Num& r) {
  // Both sides are evaluated; the result is one of them.
  if constexpr (kOp == BinOp::kAnd) {
    // Relies on the order of Num::Kind: numbers and booleans come up to kBool, null and object
    // after it. truthy() takes every float as true, so `0.0 and 5` gives 5, while `0 and 5` keeps
    // 0.
    if (acc.kind > Num::kBool || r.kind > Num::kBool) return false;
    if (acc.truthy()) acc = r;
    return true;
  }
  if constexpr (kOp == BinOp::kOr) {
    if (acc.kind > Num::kBool || r.kind > Num::kBool) return false;
    if (!acc.truthy()) acc = r;
    return true;
  }
  if (acc.kind == Num::kFloat && r.kind == Num::kFloat) [[likely]]
    return floatNum<kOp>(acc.f, r.f, acc);
  if (acc.kind == Num::kInt && r.kind == Num::kInt) return intNum<kOp>(acc.i, r.i, acc);
  if constexpr (kOp == BinOp::kEq || kOp == BinOp::kNe) {
    // No object equals null.
    if ((acc.kind | r.kind) == (Num::kNull | Num::kObject) && acc.kind != r.kind) {
      return acc.setBool(kOp == BinOp::kNe), true;
    }
  }
  // Reached by an integer with a float, and by pairs with a boolean, null or object that nothing
  // above has settled. The left side is copied because acc is also where the result is written.
  return mixedNum(kOp, Num(acc), r, acc);
}

// A field leaf: the field of the struct a name of the running scope holds, read in place.
[[gnu::always_inline]] inline bool fieldNum(const ArithStep& s, Environment* env, Num& out) {
  // Every false here sends the whole tree the general way: a possible module under the name, a
  // slot that holds no struct, or a key that finds no field.
  const auto* d = static_cast<const IDot*>(s.ptr);
  // A module under the name would come first.
  if (env->Program().MayHaveModule(d->leftSym)) return false;
  Struct* st = AsStruct(env->SlotRef(s.slot));
  if (!st) return false;
  const Value* f = st->FieldAtKey(d->fieldKey.load(std::memory_order_relaxed));
  return f && numOf(*f, out);
}

bool mixedNum(BinOp op, const Num& l, const Num& r, Num& out) {
  // Booleans, null and objects stop here. As applyNum has already taken the pairs of two integers
  // and two floats, what goes on is exactly one integer and one float.
  if (l.kind > Num::kFloat || r.kind > Num::kFloat) return false;
  switch (op) {
// CompareIntFloat takes the integer first, so its answer is negated when the float stands on the
// left: for `2.5 < 3` it compares 3 with 2.5, gives 1, and -1 < 0 is true. An answer of 2 means
// the two have no order, and only `!=` holds then. Comparing through doubles would be wrong for
// large integers: 9007199254740993 would equal 9007199254740992.0.
#define MORVITH_ARITH_MIXED(name)                                                                 \
  case BinOp::k##name:                                                                            \
    if constexpr (BinOp::k##name == BinOp::kLt || BinOp::k##name == BinOp::kGt ||                 \
                  BinOp::k##name == BinOp::kLe || BinOp::k##name == BinOp::kGe ||                 \
                  BinOp::k##name == BinOp::kEq || BinOp::k##name == BinOp::kNe) {                 \
      /* Compared exactly, as EvalInfix does. */                                                  \
      int c = l.kind == Num::kInt ? value::CompareIntFloat(l.i, r.f)                              \
                                  : value::CompareIntFloat(r.i, l.f);                             \
      if (c == 2) return out.setBool(op == BinOp::kNe), true;                                     \
      if (l.kind != Num::kInt) c = -c;                                                            \
      return compareNum<BinOp::k##name>(c, 0, out);                                               \
    } else {                                                                                      \
      /* Computed through doubles. */                                                             \
      return floatNum<BinOp::k##name>(l.kind == Num::kInt ? static_cast<double>(l.i) : l.f,       \
                                      r.kind == Num::kInt ? static_cast<double>(r.i) : r.f, out); \
    }
    MORVITH_ARITH_OPS(MORVITH_ARITH_MIXED)
#undef MORVITH_ARITH_MIXED
    default:
      return false;
  }
}

}  // namespace arith

// Walks the steps with one accumulator. For `a - b * c` with 10, 2 and 3 the program is load a,
// push, load b, multiply by c, subtract from the stack, end: acc goes 10, 2, 6, then the 6 becomes
// the right operand, 10 is popped and acc is 4. Any step that fails returns at once, before the
// environment's position is touched.
arith::Num RunArith(const ArithStep* s, Environment* env) {
  using arith::Num;
  Num acc{Num::kFail, {0}};
  constexpr Num kFailed{Num::kFail, {0}};
  // There is no bounds check on push or pop, because ArithBuilder refuses a tree that needs more
  // than kMaxStack entries and pairs each push with one kStack step.
  Num stack[arith::kMaxStack];
  int sp = 0;
  for (;; ++s) {
    Num r;
    switch (s->code) {
#define MORVITH_ARITH_CASES(op)                                                                 \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kSlot:                               \
    if (!arith::numOf(env->SlotRef(s->slot), r) || !arith::applyNum<BinOp::k##op>(acc, r))      \
      return kFailed;                                                                           \
    continue;                                                                                   \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kConst:                              \
    if (!arith::numOf(*static_cast<const Value*>(s->ptr), r) ||                                 \
        !arith::applyNum<BinOp::k##op>(acc, r))                                                 \
      return kFailed;                                                                           \
    continue;                                                                                   \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kField:                              \
    if (!arith::fieldNum(*s, env, r) || !arith::applyNum<BinOp::k##op>(acc, r)) return kFailed; \
    continue;                                                                                   \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kStack:                              \
    r = acc;                                                                                    \
    acc = stack[--sp];                                                                          \
    if (!arith::applyNum<BinOp::k##op>(acc, r)) return kFailed;                                 \
    continue;
      // Each operator gets four cases, one per source of its right operand. The `continue` in them
      // belongs to the loop, so it moves on to the next step.
      MORVITH_ARITH_OPS(MORVITH_ARITH_CASES)
#undef MORVITH_ARITH_CASES
      case ArithStep::kLoad + ArithStep::kSlot:
        if (!arith::numOf(env->SlotRef(s->slot), acc)) return kFailed;
        continue;
      case ArithStep::kLoad + ArithStep::kConst:
        if (!arith::numOf(*static_cast<const Value*>(s->ptr), acc)) return kFailed;
        continue;
      case ArithStep::kLoad + ArithStep::kField:
        if (!arith::fieldNum(*s, env, acc)) return kFailed;
        continue;
      case ArithStep::kPush:
        stack[sp++] = acc;
        continue;
      case ArithStep::kNeg:
        if (acc.kind == Num::kFloat) {
          acc.f = -acc.f;
        } else if (acc.kind == Num::kInt) {
          // Plain minus on the smallest int64_t would be undefined behaviour.
          acc.i = value::WrapNeg(acc.i);
        } else {
          return kFailed;
        }
        continue;
      case ArithStep::kNot:
        // `not` takes numbers and booleans, and because every float is truthy, `not 0.0` is false.
        if (acc.kind > Num::kBool) return kFailed;
        acc.setBool(!acc.truthy());
        continue;
      default:  // kEnd
        // The position is set once, for the whole tree. The last operator leaves a number or a
        // boolean in acc, never null or an object, so Num::value() can turn it into a Value.
        env->SetPosition(static_cast<const syntax::Position*>(s->ptr));
        return acc;
    }
  }
}

namespace {

// Builds a tree's program around the accumulator (see ArithStep); false when the tree holds
// something else or needs more stack than there is.
class ArithBuilder {
 public:
  explicit ArithBuilder(std::vector<ArithStep>& out) : out_(out) {}

  // Emits the left side first, so its value is in the accumulator when the right side is applied.
  // After a false return the vector may hold part of a program and stack_ may be off, so the
  // builder and its output must be dropped.
  bool tree(const INode* n, int depth = 0) {
    // Bounds the recursion. A chain such as `a + b + c` nests to the left, one level per operator,
    // so 64 operators in a row still fit and 65 do not.
    if (!n || depth > kMaxDepth) return false;
    uint8_t source;
    ArithStep leaf;
    if (this->leaf(n, source, leaf)) {
      leaf.code = ArithStep::kLoad + source;
      out_.push_back(leaf);
      return true;
    }
    if (n->kind == IK::kPrefix) {
      const auto* p = static_cast<const IPrefix*>(n);
      if (p->op != UnOp::kNeg && p->op != UnOp::kNot) return false;
      if (!tree(p->right, depth + 1)) return false;
      out_.push_back(ArithStep{p->op == UnOp::kNeg ? ArithStep::kNeg : ArithStep::kNot});
      return true;
    }
    if (n->kind != IK::kInfix) return false;
    const auto* e = static_cast<const IInfix*>(n);
    if (!supported(e->op) || !e->left || !e->right || !tree(e->left, depth + 1)) return false;
    const uint8_t op = static_cast<uint8_t>(e->op) * 4;
    // A leaf on the right needs no push: the operator's step reads it directly. This keeps a
    // left-nested chain such as `2.0 * zr * zi + ci` off the stack altogether.
    if (this->leaf(e->right, source, leaf)) {
      leaf.code = op + source;
      out_.push_back(leaf);
      return true;
    }
    // The left value has to wait while a compound right side uses the accumulator. `a - (b - (c -
    // d))` has two values waiting at its deepest point; a 17th waiting value is refused, since
    // RunArith's stack holds 16.
    if (++stack_ > arith::kMaxStack) return false;
    out_.push_back(ArithStep{ArithStep::kPush});
    if (!tree(e->right, depth + 1)) return false;
    --stack_;
    out_.push_back(ArithStep{static_cast<uint8_t>(op + ArithStep::kStack)});
    return true;
  }

 private:
  // Built from the same operator list as RunArith's cases, so the builder cannot emit an operator
  // that the evaluator has no case for.
  static bool supported(BinOp op) {
    switch (op) {
#define MORVITH_ARITH_SUPPORTED(op) case BinOp::k##op:
      MORVITH_ARITH_OPS(MORVITH_ARITH_SUPPORTED)
#undef MORVITH_ARITH_SUPPORTED
      return true;
      default:
        return false;
    }
  }
  // Names of the running scope, constants, and fields of structs such names hold.
  static bool leaf(const INode* n, uint8_t& source, ArithStep& step) {
    if (!n) return false;
    if (n->kind == IK::kConstant) {
      source = ArithStep::kConst;
      // The step points into the record instead of copying the value, as field steps and the end
      // step do too, so the records must outlive every run of the program.
      step.ptr = &static_cast<const IConstant*>(n)->value;
      return true;
    }
    // The slot is copied into the step now, so names must be resolved before the program is built.
    if (n->ev == Ev::kLocal) {
      source = ArithStep::kSlot;
      step.slot = static_cast<const IIdent*>(n)->lookup.first.slot;
      return true;
    }
    if (n->kind == IK::kDot) {
      const auto* d = static_cast<const IDot*>(n);
      // Only a field directly on a local name qualifies. `a.b.c` has another dot on its left, is
      // no leaf, and makes the whole tree fail.
      if (!d->rightIsIdent || !d->left || d->left->ev != Ev::kLocal) return false;
      source = ArithStep::kField;
      step.slot = static_cast<const IIdent*>(d->left)->lookup.first.slot;
      step.ptr = d;
      return true;
    }
    return false;
  }

  static constexpr int kMaxDepth = 64;
  std::vector<ArithStep>& out_;
  int stack_ = 0;  // values pushed at this point
};

}  // namespace

namespace arith {
std::atomic<const ArithStep*> gChunks[kMaxChunks];
}  // namespace arith

namespace {

// Guards gNextStep and the filling of chunks; ArithAt reads the table without it.
std::mutex gStoreMu;
uint32_t gNextStep = 1;  // 0 names no program

// Keeps a program for the rest of the process: its number, or 0 when there is no room.
uint32_t storeProgram(const std::vector<ArithStep>& steps) {
  constexpr uint32_t kChunk = 1u << arith::kChunkBits;
  const uint32_t n = static_cast<uint32_t>(steps.size());
  std::lock_guard<std::mutex> lock(gStoreMu);
  // A program must lie within one chunk, as RunArith steps through it with a bare pointer. With
  // gNextStep at 65530 and 10 steps to store, the end would pass 65536, so the program starts at
  // 65536, the first step of chunk 1, and the 6 steps between stay unused.
  if ((gNextStep & (kChunk - 1)) + n > kChunk) gNextStep = (gNextStep | (kChunk - 1)) + 1;
  const uint32_t chunk = gNextStep >> arith::kChunkBits;
  // gNextStep never goes back, so once it is past the last chunk every later call gets 0 as well.
  if (chunk >= arith::kMaxChunks) return 0;
  const ArithStep* base = arith::gChunks[chunk].load(std::memory_order_relaxed);
  if (!base) {
    base = new ArithStep[kChunk];
    // The release store pairs with the acquire load in ArithAt: a reader that sees the pointer
    // also sees the array as it was constructed.
    arith::gChunks[chunk].store(base, std::memory_order_release);
  }
  std::copy(steps.begin(), steps.end(), const_cast<ArithStep*>(base) + (gNextStep & (kChunk - 1)));
  const uint32_t at = gNextStep;
  gNextStep += n;
  return at;
}

bool buildProgram(const INode* n, std::vector<ArithStep>& out) {
  // The callers reuse their vector, which may still hold an earlier or half-built program.
  out.clear();
  if (!n || n->kind != IK::kInfix || !ArithBuilder(out).tree(n)) return false;
  // The end: where evaluating the tree leaves the scope, its last leaf.
  const INode* last = n;
  // Follows right operands down, through prefixes too: for `a + -b` it ends at b, the leaf that is
  // evaluated last.
  while (last->kind == IK::kInfix || last->kind == IK::kPrefix) {
    last = last->kind == IK::kInfix ? static_cast<const IInfix*>(last)->right
                                    : static_cast<const IPrefix*>(last)->right;
  }
  // The code keeps ArithStep's default, which RunArith must take as the end of the program.
  ArithStep end;
  end.ptr = &last->position;
  out.push_back(end);
  return true;
}

}  // namespace

bool IsArithTree(const INode* n) {
  thread_local std::vector<ArithStep> scratch;
  return buildProgram(n, scratch);
}

// Each call that succeeds stores a new copy that is never freed, so a record should be prepared
// once.
uint32_t PrepareArith(const INode* n) {
  thread_local std::vector<ArithStep> scratch;
  return buildProgram(n, scratch) ? storeProgram(scratch) : 0;
}

int ArithTruth(const INode* n, Environment* env) {
  arith::Num r;
  return ArithValue(n, env, r) ? r.truthy() : -1;
}

Value ev::Arith(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  if (arith::Num acc; ArithValue(e, env, acc)) [[likely]]
    return acc.value();
  // Starts over from the leaves with the evaluator named in the record, which is harmless because
  // a failed run changed nothing.
  return kEvaluators[static_cast<uint8_t>(e->plain)](node, env);
}

}  // namespace morvith::interp
