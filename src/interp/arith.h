// Arithmetic trees: an expression such as `2.0 * zr * zi + ci` or `b.VX - dx * cm` computed
// without a record evaluation per operator. Its program (ArithStep, made once the names are known)
// reads the leaves where they stand and applies the operators on machine numbers, with the
// general operators' results. Anything they would not compute at once (another kind of value, a
// division by zero, an unbound name) makes the whole tree go the general way; the leaves run no
// script code and change nothing, so reading them twice is not seen.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "interp/environment.h"
#include "interp/ir.h"
#include "interp/objects.h"
#include "value/operators.h"

namespace morvith::interp {

// The operators an arithmetic tree may hold.
#define MORVITH_ARITH_OPS(X)                                                                   \
  X(Add)                                                                                       \
  X(Sub) X(Mul) X(Div) X(Mod) X(FloorDiv) X(BitAnd) X(BitOr) X(BitXor) X(Eq) X(Ne) X(Lt) X(Gt) \
      X(Le) X(Ge) X(And) X(Or)

// The program of an infix record heading a tree of those operators (and `-`, `not`) over names
// of the running scope, constants and fields of structs such names hold; false when it heads no
// such tree. Called once the names are known.
bool ArithProgram(const INode* n, std::vector<ArithStep>& out);

namespace arith {

constexpr int kMaxStack = 16;

// A leaf's or an operator's value: a number or a boolean; or null or an object, which only
// `==` and `!=` take (no object equals null), as a linked list's `e != None` does.
struct Num {
  enum Kind : uint8_t { kInt, kFloat, kBool, kNull, kObject } kind;
  union {
    int64_t i;
    double f;
  };
  bool truthy() const { return kind == kFloat || i != 0; }
  void setFloat(double v) {
    kind = kFloat;
    f = v;
  }
  void setInt(int64_t v) {
    kind = kInt;
    i = v;
  }
  void setBool(bool b) {
    kind = kBool;
    i = b;
  }
  Value value() const {
    if (kind == kFloat) return Value::Float(f);
    if (kind == kInt) return Value::Integer(i);
    return Value::Boolean(i != 0);
  }
};

// Reads a value as a Num; false for an unbound slot or a missing value.
[[gnu::always_inline]] inline bool numOf(const Value& v, Num& out) {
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
  if constexpr (kOp == BinOp::kDiv) return b != 0 && (out.setFloat(a / b), true);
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
  return mixedNum(kOp, Num(acc), r, acc);
}

// A field leaf: the field of the struct a name of the running scope holds, read in place.
[[gnu::always_inline]] inline bool fieldNum(const ArithStep& s, Environment* env, Num& out) {
  const auto* d = static_cast<const IDot*>(s.ptr);
  // A module under the name would come first.
  if (env->Program().MayHaveModule(d->leftSym)) return false;
  Struct* st = AsStruct(env->SlotRef(s.slot));
  if (!st) return false;
  const Value* f = st->FieldAtKey(d->fieldKey.load(std::memory_order_relaxed));
  return f && numOf(*f, out);
}

}  // namespace arith

// Runs a tree's program: true with the value in `acc`, false when the tree goes the general way
// (nothing was changed then). Only while one thread runs script code.
[[gnu::always_inline]] inline bool RunArith(const ArithStep* s, Environment* env, arith::Num& acc) {
  using arith::Num;
  Num stack[arith::kMaxStack];
  int sp = 0;
  for (;; ++s) {
    Num r;
    switch (s->code) {
#define MORVITH_ARITH_CASES(op)                                                               \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kSlot:                             \
    if (!arith::numOf(env->SlotRef(s->slot), r) || !arith::applyNum<BinOp::k##op>(acc, r))    \
      return false;                                                                           \
    continue;                                                                                 \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kConst:                            \
    if (!arith::numOf(*static_cast<const Value*>(s->ptr), r) ||                               \
        !arith::applyNum<BinOp::k##op>(acc, r))                                               \
      return false;                                                                           \
    continue;                                                                                 \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kField:                            \
    if (!arith::fieldNum(*s, env, r) || !arith::applyNum<BinOp::k##op>(acc, r)) return false; \
    continue;                                                                                 \
  case static_cast<uint8_t>(BinOp::k##op) * 4 + ArithStep::kStack:                            \
    r = acc;                                                                                  \
    acc = stack[--sp];                                                                        \
    if (!arith::applyNum<BinOp::k##op>(acc, r)) return false;                                 \
    continue;
      MORVITH_ARITH_OPS(MORVITH_ARITH_CASES)
#undef MORVITH_ARITH_CASES
      case ArithStep::kLoad + ArithStep::kSlot:
        if (!arith::numOf(env->SlotRef(s->slot), acc)) return false;
        continue;
      case ArithStep::kLoad + ArithStep::kConst:
        if (!arith::numOf(*static_cast<const Value*>(s->ptr), acc)) return false;
        continue;
      case ArithStep::kLoad + ArithStep::kField:
        if (!arith::fieldNum(*s, env, acc)) return false;
        continue;
      case ArithStep::kPush:
        stack[sp++] = acc;
        continue;
      case ArithStep::kNeg:
        if (acc.kind == Num::kFloat) {
          acc.f = -acc.f;
        } else if (acc.kind == Num::kInt) {
          acc.i = value::WrapNeg(acc.i);
        } else {
          return false;
        }
        continue;
      case ArithStep::kNot:
        if (acc.kind > Num::kBool) return false;
        acc.setBool(!acc.truthy());
        continue;
      default:
        return true;  // kEnd
    }
  }
}

// The truth of an arithmetic tree heading a condition (ev::Arith): 1 or 0, or -1 when it goes
// the general way (nothing was evaluated then).
int ArithTruth(const INode* n, Environment* env);

// The value of an infix record's arithmetic program (IInfix::arith), computed at once, leaving
// the position where evaluating the tree would; false when it has none or the tree goes the
// general way.
[[gnu::always_inline]] inline bool ArithValue(const INode* n, Environment* env, arith::Num& out) {
  if (n->kind != IK::kInfix) return false;
  const auto* e = static_cast<const IInfix*>(n);
  if (!e->arith || value::ConcurrentUse() || !RunArith(e->arith, env, out)) return false;
  env->SetPosition(e->endPos);
  return true;
}

}  // namespace morvith::interp
