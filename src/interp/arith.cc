// Arithmetic trees (see arith.h): their programs and their evaluator.
#include "interp/arith.h"

#include "interp/eval.h"

namespace morvith::interp {

static_assert(static_cast<int>(BinOp::kOther) * 4 <= ArithStep::kLoad,
              "operator codes run into the other steps' codes");

namespace arith {

bool mixedNum(BinOp op, const Num& l, const Num& r, Num& out) {
  if (l.kind > Num::kFloat || r.kind > Num::kFloat) return false;
  switch (op) {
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

namespace {

// Builds a tree's program around the accumulator (see ArithStep); false when the tree holds
// something else or needs more stack than there is.
class ArithBuilder {
 public:
  explicit ArithBuilder(std::vector<ArithStep>& out) : out_(out) {}

  bool tree(const INode* n, int depth = 0) {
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
    if (this->leaf(e->right, source, leaf)) {
      leaf.code = op + source;
      out_.push_back(leaf);
      return true;
    }
    if (++stack_ > arith::kMaxStack) return false;
    out_.push_back(ArithStep{ArithStep::kPush});
    if (!tree(e->right, depth + 1)) return false;
    --stack_;
    out_.push_back(ArithStep{static_cast<uint8_t>(op + ArithStep::kStack)});
    return true;
  }

 private:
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
      step.ptr = &static_cast<const IConstant*>(n)->value;
      return true;
    }
    if (n->ev == Ev::kLocal) {
      source = ArithStep::kSlot;
      step.slot = static_cast<const IIdent*>(n)->lookup.first.slot;
      return true;
    }
    if (n->kind == IK::kDot) {
      const auto* d = static_cast<const IDot*>(n);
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

bool ArithProgram(const INode* n, std::vector<ArithStep>& out) {
  out.clear();
  if (n->kind != IK::kInfix || !ArithBuilder(out).tree(n)) return false;
  out.push_back(ArithStep{ArithStep::kEnd});
  return true;
}

int ArithTruth(const INode* n, Environment* env) {
  arith::Num r;
  return ArithValue(n, env, r) ? r.truthy() : -1;
}

Value ev::Arith(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  if (arith::Num acc; ArithValue(e, env, acc)) [[likely]]
    return acc.value();
  return kEvaluators[static_cast<uint8_t>(e->plain)](node, env);
}

}  // namespace morvith::interp
