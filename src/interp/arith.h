// Arithmetic trees: an expression such as `2.0 * zr * zi + ci` or `b.VX - dx * cm` computed
// without a record evaluation per operator. Its program (ArithStep, made once the names are known)
// reads the leaves where they stand and applies the operators on machine numbers, with the
// general operators' results. Anything they would not compute at once (another kind of value, a
// division by zero, an unbound name) makes the whole tree go the general way; the leaves run no
// script code and change nothing, so reading them twice is not seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "interp/environment.h"
#include "interp/ir.h"

namespace morvith::interp {

// The operators an arithmetic tree may hold.
#define MORVITH_ARITH_OPS(X)                                                                  \
  X(Add)                                                                                      \
  X(Sub)                                                                                      \
  X(Mul) X(Div) X(Mod) X(FloorDiv) X(BitAnd) X(BitOr) X(BitXor) X(Eq) X(Ne) X(Lt) X(Gt) X(Le) \
      X(Ge) X(And) X(Or)

// Makes the program of an infix record heading a tree of those operators (and `-`, `not`) over
// names of the running scope, constants and fields of structs such names hold, and gives its
// number for IInfix::program; 0 when it heads no such tree. Called once the names are known.
uint32_t PrepareArith(const INode* n);
// Whether an infix record heads such a tree, without making its program.
bool IsArithTree(const INode* n);

// Programs live as long as the process, in chunks that never move, so a record names its
// program by a number (no wider than what would be padding in the record).
namespace arith {
constexpr uint32_t kChunkBits = 16;
constexpr uint32_t kMaxChunks = 1u << 12;
extern std::atomic<const ArithStep*> gChunks[kMaxChunks];
}  // namespace arith
inline const ArithStep* ArithAt(uint32_t program) {
  return arith::gChunks[program >> arith::kChunkBits].load(std::memory_order_acquire) +
         (program & ((1u << arith::kChunkBits) - 1));
}

namespace arith {

constexpr int kMaxStack = 16;

// A leaf's or an operator's value: a number or a boolean; or null or an object, which only
// `==` and `!=` take (no object equals null), as a linked list's `e != None` does.
struct Num {
  enum Kind : uint8_t { kInt, kFloat, kBool, kNull, kObject, kFail } kind;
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
  [[gnu::always_inline]] Value value() const {
    if (kind == kFloat) return Value::Float(f);
    if (kind == kInt) return Value::Integer(i);
    return Value::Boolean(i != 0);
  }
};

}  // namespace arith

// Runs a tree's program: its value, or kind kFail when the tree goes the general way (nothing
// was changed then). Only while one thread runs script code.
arith::Num RunArith(const ArithStep* steps, Environment* env);

// The truth of an arithmetic tree heading a condition (ev::Arith): 1 or 0, or -1 when it goes
// the general way (nothing was evaluated then).
int ArithTruth(const INode* n, Environment* env);

// The value of an infix record's arithmetic program (IInfix::arith), computed at once, leaving
// the position where evaluating the tree would; false when it has none or the tree goes the
// general way.
[[gnu::always_inline]] inline bool ArithValue(const INode* n, Environment* env, arith::Num& out) {
  if (n->kind != IK::kInfix) return false;
  const auto* e = static_cast<const IInfix*>(n);
  if (e->program == 0 || value::ConcurrentUse()) return false;
  out = RunArith(ArithAt(e->program), env);
  return out.kind != arith::Num::kFail;
}

}  // namespace morvith::interp
