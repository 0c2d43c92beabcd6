// Prefix and infix operators on interpreter values, and the truth rule.
#include <array>
#include <cmath>
#include <string>

#include "interp/eval.h"
#include "interp/types.h"
#include "value/operators.h"

namespace morvith::interp {

namespace {

Value boolean(bool b) { return Value::Boolean(b); }

std::string triple(const Value& l, std::string_view op, const Value& r) {
  std::string s(TypeName(l));
  s += ' ';
  s += op;
  s += ' ';
  s += TypeName(r);
  return s;
}

// Exact integer power; false on overflow.
bool power(int64_t base, int64_t exp, int64_t& out) {
  if (base == 0) {
    out = exp == 0 ? 1 : 0;
    return true;
  }
  if (base == 1) {
    out = 1;
    return true;
  }
  if (base == -1) {
    out = exp % 2 == 0 ? 1 : -1;
    return true;
  }
  // |base| >= 2 overflows from the 64th power on; the loop runs at most 63 times.
  int64_t r = 1;
  for (int64_t i = 0; i < exp; ++i) {
    if (__builtin_mul_overflow(r, base, &r)) return false;
  }
  out = r;
  return true;
}

Value integerInfix(BinOp op, std::string_view opText, int64_t a, int64_t b, const Value& l,
                   const Value& r, Environment* env) {
  switch (op) {
    case BinOp::kLt:
      return boolean(a < b);
    case BinOp::kGt:
      return boolean(a > b);
    case BinOp::kLe:
      return boolean(a <= b);
    case BinOp::kGe:
      return boolean(a >= b);
    case BinOp::kEq:
      return boolean(a == b);
    case BinOp::kNe:
      return boolean(a != b);
    case BinOp::kShl:
    case BinOp::kShr:
      if (b < 0 || b > 63) {
        return NewErrorWithStack(env, "shift amount must be between 0 and 63, got " + std::to_string(b));
      }
      return Value::Integer(op == BinOp::kShl
                                ? static_cast<int64_t>(static_cast<uint64_t>(a) << b)
                                : a >> b);
    case BinOp::kPow: {
      if (b < 0) return NewErrorWithStack(env, "negative exponents not supported for integer base");
      int64_t out;
      if (!power(a, b, out)) return NewErrorWithStack(env, "integer overflow in exponentiation");
      return Value::Integer(out);
    }
    case BinOp::kDiv:
    case BinOp::kMod:
    case BinOp::kFloorDiv:
      if (b == 0) return NewErrorWithStack(env, "division by zero");
      [[fallthrough]];
    case BinOp::kAdd:
    case BinOp::kSub:
    case BinOp::kMul:
    case BinOp::kBitAnd:
    case BinOp::kBitOr:
    case BinOp::kBitXor: {
      static constexpr value::BinaryOperator kMap[] = {
          value::BinaryOperator::kAdd, value::BinaryOperator::kSub, value::BinaryOperator::kMul,
          value::BinaryOperator::kDiv, value::BinaryOperator::kMod, value::BinaryOperator::kPow,
          value::BinaryOperator::kFloorDiv, value::BinaryOperator::kBitAnd,
          value::BinaryOperator::kBitOr, value::BinaryOperator::kBitXor};
      int64_t out = 0;
      value::IntegerArithmetic(kMap[static_cast<int>(op)], a, b, out);
      return Value::Integer(out);
    }
    default:
      return NewErrorWithStack(env, "unknown operator: " + triple(l, opText, r));
  }
}

Value floatInfix(BinOp op, std::string_view opText, double a, double b, const Value& l,
                 const Value& r, Environment* env) {
  switch (op) {
    case BinOp::kAdd:
      return Value::Float(a + b);
    case BinOp::kSub:
      return Value::Float(a - b);
    case BinOp::kMul:
      return Value::Float(a * b);
    case BinOp::kDiv:
      if (b == 0) return NewErrorWithStack(env, "division by zero");
      return Value::Float(a / b);
    case BinOp::kFloorDiv:
      if (b == 0) return NewErrorWithStack(env, "division by zero");
      return Value::Float(std::floor(a / b));
    case BinOp::kLt:
      return boolean(a < b);
    case BinOp::kGt:
      return boolean(a > b);
    case BinOp::kLe:
      return boolean(a <= b);
    case BinOp::kGe:
      return boolean(a >= b);
    case BinOp::kEq:
      return boolean(a == b);
    case BinOp::kNe:
      return boolean(a != b);
    default:
      return NewErrorWithStack(env, "unknown operator: " + triple(l, opText, r));
  }
}

Value stringInfix(BinOp op, std::string_view opText, const value::String* a,
                  const value::String* b, const Value& l, const Value& r, Environment* env) {
  switch (op) {
    case BinOp::kAdd: {
      Ref<value::String> s = value::String::MakeUninitialized(a->size() + b->size());
      char* p = s->mutableData();
      std::copy(a->data(), a->data() + a->size(), p);
      std::copy(b->data(), b->data() + b->size(), p + a->size());
      return Value(std::move(s));
    }
    case BinOp::kEq:
      return boolean(a->view() == b->view());
    case BinOp::kNe:
      return boolean(a->view() != b->view());
    default:
      return NewErrorWithStack(env, "unknown operator: " + triple(l, opText, r));
  }
}

bool isComparison(BinOp op) {
  return op == BinOp::kLt || op == BinOp::kGt || op == BinOp::kLe || op == BinOp::kGe ||
         op == BinOp::kEq || op == BinOp::kNe;
}

// A comparison's result from an ordering: -1, 0 or 1, or 2 when one side is NaN (then only
// "!=" holds).
Value compared(BinOp op, int order) {
  if (order == 2) return boolean(op == BinOp::kNe);
  switch (op) {
    case BinOp::kLt:
      return boolean(order < 0);
    case BinOp::kGt:
      return boolean(order > 0);
    case BinOp::kLe:
      return boolean(order <= 0);
    case BinOp::kGe:
      return boolean(order >= 0);
    case BinOp::kEq:
      return boolean(order == 0);
    default:
      return boolean(order != 0);
  }
}

}  // namespace

bool Truthy(const Value& v) noexcept {
  switch (v.tag()) {
    case Value::Tag::kNull:
      return false;
    case Value::Tag::kBoolean:
      return v.asBoolean();
    case Value::Tag::kInteger:
      return v.asInteger() != 0;
    case Value::Tag::kObject:
      if (const auto* s = v.as<value::String>()) return s->size() != 0;
      return true;
    default:
      return true;  // floats, and a missing value
  }
}

Value EvalPrefix(UnOp op, std::string_view opText, const Value& right) {
  switch (op) {
    case UnOp::kNot:
      return boolean(!Truthy(right));
    case UnOp::kNeg:
      if (right.isInteger()) return Value::Integer(value::WrapNeg(right.asInteger()));
      if (right.isFloat()) return Value::Float(-right.asFloat());
      return MakePlainError("unknown operator: -" + std::string(TypeName(right)));
    case UnOp::kBitNot:
      if (right.isInteger()) return Value::Integer(~right.asInteger());
      return MakePlainError("bitwise NOT requires integer operand, got " +
                            std::string(TypeName(right)));
    default:
      return MakePlainError("unknown operator: " + std::string(opText) +
                            std::string(TypeName(right)));
  }
}

Value EvalInfix(BinOp op, std::string_view opText, const Value& l, const Value& r,
                Environment* env) {
  if (op == BinOp::kAnd) return Truthy(l) ? r : l;
  if (op == BinOp::kOr) return Truthy(l) ? l : r;
  if (l.isInteger() && r.isInteger()) {
    return integerInfix(op, opText, l.asInteger(), r.asInteger(), l, r, env);
  }
  if (l.isFloat() && r.isFloat()) return floatInfix(op, opText, l.asFloat(), r.asFloat(), l, r, env);
  // An integer and a float compare exactly, as on the bytecode engine (converting the integer
  // to a double would make 2^53 + 1 equal to 2^53); arithmetic goes through doubles.
  if (l.isInteger() && r.isFloat()) {
    if (isComparison(op)) return compared(op, value::CompareIntFloat(l.asInteger(), r.asFloat()));
    return floatInfix(op, opText, static_cast<double>(l.asInteger()), r.asFloat(), l, r, env);
  }
  if (l.isFloat() && r.isInteger()) {
    if (isComparison(op)) {
      int c = value::CompareIntFloat(r.asInteger(), l.asFloat());
      return compared(op, c == 2 ? 2 : -c);
    }
    return floatInfix(op, opText, l.asFloat(), static_cast<double>(r.asInteger()), l, r, env);
  }
  const auto* ls = l.as<value::String>();
  const auto* rs = r.as<value::String>();
  if (ls && rs) return stringInfix(op, opText, ls, rs, l, r, env);
  if (op == BinOp::kEq) return boolean(IsEqual(l, r));
  if (op == BinOp::kNe) return boolean(!IsEqual(l, r));
  if (TypeName(l) == TypeName(r)) return MakePlainError("unknown operator: " + triple(l, opText, r));
  return MakePlainError("type mismatch: " + triple(l, opText, r));
}

}  // namespace morvith::interp

namespace morvith::interp {

namespace {

// Two integers or two floats under an infix operator, computed at once, and an object compared
// with null: true with `out` set. False for anything else (other kinds, mixed kinds, failures
// such as division by zero), which goes the general way.
template <BinOp kOp>
[[gnu::always_inline]] inline bool quickInfix(const Value& l, const Value& r, Value& out) {
  if constexpr (kOp == BinOp::kEq || kOp == BinOp::kNe) {
    // No object equals null (a linked list's `e != None`).
    if (l.isObject() != r.isObject() && (l.isNull() || r.isNull()))
      return out = boolean(kOp == BinOp::kNe), true;
  }
  if (l.isInteger() && r.isInteger()) {
    int64_t a = l.asInteger(), b = r.asInteger();
    if constexpr (kOp == BinOp::kAdd) return out = Value::Integer(value::WrapAdd(a, b)), true;
    if constexpr (kOp == BinOp::kSub) return out = Value::Integer(value::WrapSub(a, b)), true;
    if constexpr (kOp == BinOp::kMul) return out = Value::Integer(value::WrapMul(a, b)), true;
    if constexpr (kOp == BinOp::kDiv || kOp == BinOp::kMod || kOp == BinOp::kFloorDiv) {
      if (b != 0) [[likely]] {
        constexpr value::BinaryOperator vop = kOp == BinOp::kDiv   ? value::BinaryOperator::kDiv
                                              : kOp == BinOp::kMod ? value::BinaryOperator::kMod
                                                                   : value::BinaryOperator::kFloorDiv;
        int64_t n = 0;
        value::IntegerArithmetic(vop, a, b, n);
        return out = Value::Integer(n), true;
      }
    }
    if constexpr (kOp == BinOp::kBitAnd) return out = Value::Integer(a & b), true;
    if constexpr (kOp == BinOp::kBitOr) return out = Value::Integer(a | b), true;
    if constexpr (kOp == BinOp::kBitXor) return out = Value::Integer(a ^ b), true;
    if constexpr (kOp == BinOp::kLt) return out = boolean(a < b), true;
    if constexpr (kOp == BinOp::kGt) return out = boolean(a > b), true;
    if constexpr (kOp == BinOp::kLe) return out = boolean(a <= b), true;
    if constexpr (kOp == BinOp::kGe) return out = boolean(a >= b), true;
    if constexpr (kOp == BinOp::kEq) return out = boolean(a == b), true;
    if constexpr (kOp == BinOp::kNe) return out = boolean(a != b), true;
  } else if (l.isFloat() && r.isFloat()) {
    double a = l.asFloat(), b = r.asFloat();
    if constexpr (kOp == BinOp::kAdd) return out = Value::Float(a + b), true;
    if constexpr (kOp == BinOp::kSub) return out = Value::Float(a - b), true;
    if constexpr (kOp == BinOp::kMul) return out = Value::Float(a * b), true;
    if constexpr (kOp == BinOp::kDiv) {
      if (b != 0) [[likely]]
        return out = Value::Float(a / b), true;
    }
    if constexpr (kOp == BinOp::kLt) return out = boolean(a < b), true;
    if constexpr (kOp == BinOp::kGt) return out = boolean(a > b), true;
    if constexpr (kOp == BinOp::kLe) return out = boolean(a <= b), true;
    if constexpr (kOp == BinOp::kGe) return out = boolean(a >= b), true;
    if constexpr (kOp == BinOp::kEq) return out = boolean(a == b), true;
    if constexpr (kOp == BinOp::kNe) return out = boolean(a != b), true;
  }
  return false;
}

// An operand that is a constant or a bound name of the running scope, where it stands; null
// when the name is unbound.
[[gnu::always_inline]] inline const Value* leafOperand(const INode* n, Environment* env) {
  if (n->ev == Ev::kConstant) return &static_cast<const IConstant*>(n)->value;
  const Value& v = env->SlotRef(static_cast<const IIdent*>(n)->lookup.first.slot);
  return IsUnbound(v) ? nullptr : &v;
}

// An operand: as Operand, and (kFields) a field of a struct a local name holds read where it
// stands, as evaluating it would (`b.VX - dx * cm`).
template <bool kFields>
[[gnu::always_inline]] inline Value infixOperand(const INode* n, Environment* env) {
  if (kFields && n && n->ev == Ev::kDot && !value::ConcurrentUse()) {
    const auto* d = static_cast<const IDot*>(n);
    if (d->left && d->left->ev == Ev::kLocal) {
      if (const Value* f = FieldInPlace(d, env)) [[likely]] {
        env->SetPosition(&n->position);
        return *f;
      }
    }
  }
  return Operand(n, env);
}

// An infix operator (not `and`, `or`) once its operands are evaluated: numbers at once (see
// quickInfix), anything else the general way.
template <BinOp kOp>
[[gnu::always_inline]] inline Value infixRest(const IInfix* e, Value& l, const Value& r,
                                              Environment* env) {
  if (Value out; quickInfix<kOp>(l, r, out)) return out;
  if constexpr (kOp == BinOp::kAdd) {
    // A string that nothing else holds (a sum being made) grows in place.
    if (auto* ls = l.as<value::String>(); ls && ls->refCount() == 1) {
      if (const auto* rs = r.as<value::String>()) {
        value::Ref<value::String> grown = ls->AppendUnshared(rs->view());
        if (grown.get() == ls) return std::move(l);
        return Value(std::move(grown));
      }
    }
  }
  return EvalInfix(kOp, e->opText(), l, r, env);
}

// An infix operator's evaluator: numbers at once (see quickInfix), anything else the general way.
template <BinOp kOp, bool kFields = false>
Value infixOp(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  Value l = infixOperand<kFields>(e->left, env);
  if (IsError(l)) [[unlikely]]
    return l;
  Value r = infixOperand<kFields>(e->right, env);
  if (IsError(r)) [[unlikely]]
    return r;
  // Both sides are evaluated; the result is one of them.
  if constexpr (kOp == BinOp::kAnd) return TruthyNow(l) ? r : l;
  if constexpr (kOp == BinOp::kOr) return TruthyNow(l) ? l : r;
  return infixRest<kOp>(e, l, r, env);
}

// The same over operands that are constants or names of the running scope (IInfix::leaves):
// read where they stand, leaving the position where evaluating them would.
template <BinOp kOp>
Value leafOp(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  if (!env->Shared()) [[likely]] {
    const Value* l = leafOperand(e->left, env);
    const Value* r = leafOperand(e->right, env);
    Value out;
    if (l && r && quickInfix<kOp>(*l, *r, out)) [[likely]] {
      env->SetPosition(&e->right->position);
      return out;
    }
  }
  return infixOp<kOp>(node, env);
}

// An operand of fieldLeafOp where it stands: a constant, a bound name of the running scope, or a
// number in a declared field of a struct or an element of an array such a name holds (`xs[i]`,
// see ElementInPlace); null for anything else (a field holding an object, an index out of range),
// which goes the general way. Only while one thread runs script code.
[[gnu::always_inline]] inline const Value* fieldLeafOperand(const INode* n, Environment* env) {
  if (n->ev == Ev::kConstant || n->ev == Ev::kLocal) return leafOperand(n, env);
  const Value* f = n->ev == Ev::kIndexLocal ? ElementInPlace(static_cast<const IIndex*>(n), env)
                                            : FieldInPlace(static_cast<const IDot*>(n), env);
  return f && !f->isObject() ? f : nullptr;
}

// The same operators over operands of which at least one is such a field or element: nothing
// they read runs script code or changes anything, so when they are not two numbers the operator
// is evaluated the general way from the start.
template <BinOp kOp>
Value fieldLeafOp(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  if (!value::ConcurrentUse()) [[likely]] {
    const Value* l = fieldLeafOperand(e->left, env);
    const Value* r = l ? fieldLeafOperand(e->right, env) : nullptr;
    Value out;
    if (r && quickInfix<kOp>(*l, *r, out)) [[likely]] {
      env->SetPosition(PlaceEnd(e->right));
      return out;
    }
  }
  return infixOp<kOp>(node, env);
}

// `name = a op b` over constants or names of the running scope: the numbers' result replaces the
// binding where it stands (or makes it, as AssignLocal would), leaving the position where
// evaluating the value would; anything else goes as AssignLocal.
template <BinOp kOp>
Value assignLeafOp(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  const auto* e = static_cast<const IInfix*>(a->value);
  if (!env->Shared()) [[likely]] {
    const Value* l = leafOperand(e->left, env);
    const Value* r = leafOperand(e->right, env);
    Value out;
    if (l && r && quickInfix<kOp>(*l, *r, out)) [[likely]] {
      const uint32_t slot = a->target.first.slot;
      Value& target = env->SlotRef(slot);
      if (!IsUnbound(target)) {
        if (!env->SlotIsConst(slot)) [[likely]] {
          env->SetPosition(&e->right->position);
          target = out;
          return Value();
        }
      } else {
        env->SetPosition(&e->right->position);
        // No other scope may bind the name: a fresh binding here (a loop body's first pass).
        if (a->target.count == 1) {
          env->BindSlot(slot, out);
          return Value();
        }
        if (BindFresh(a->target, env, out)) return Value();
      }
    }
  }
  return ev::AssignLocal(node, env);
}

// An operator whose right operand alone is a constant or a name of the running scope: the left
// evaluated, the right read where it stands, leaving the position where evaluating it would.
template <BinOp kOp>
Value rightLeafOp(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  Value l = Operand(e->left, env);
  if (IsError(l)) [[unlikely]]
    return l;
  if (!env->Shared()) [[likely]] {
    Value out;
    if (const Value* r = leafOperand(e->right, env); r && quickInfix<kOp>(l, *r, out)) [[likely]] {
      env->SetPosition(&e->right->position);
      return out;
    }
  }
  Value r = Operand(e->right, env);
  if (IsError(r)) [[unlikely]]
    return r;
  return infixRest<kOp>(e, l, r, env);
}

// `name = a op b` (an assignment kAssignLocal makes) where only b is a constant or a name of the
// running scope: the numbers' result replaces the binding where it stands; anything else is
// stored as AssignLocal stores it.
template <BinOp kOp>
Value assignRightLeafOp(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  const auto* e = static_cast<const IInfix*>(a->value);
  Value l = Operand(e->left, env);
  if (IsError(l)) [[unlikely]]
    return l;
  if (!env->Shared()) [[likely]] {
    Value out;
    if (const Value* r = leafOperand(e->right, env); r && quickInfix<kOp>(l, *r, out)) [[likely]] {
      env->SetPosition(&e->right->position);
      const uint32_t slot = a->target.first.slot;
      Value& target = env->SlotRef(slot);
      if (!IsUnbound(target) && !env->SlotIsConst(slot)) [[likely]] {
        target = out;
        return Value();
      }
      return ev::StoreLocal(node, env, out);
    }
  }
  Value r = Operand(e->right, env);
  if (IsError(r)) [[unlikely]]
    return r;
  return ev::StoreLocal(node, env, infixRest<kOp>(e, l, r, env));
}

}  // namespace

namespace {

// An operator's place in a family of evaluators (the infix ones, or the leaf ones), which lists
// the same operators in the same order; -1 when the family has none for it.
template <bool kLeaf>
int familyIndex(BinOp op) {
  static constexpr auto kIndex = [] {
    std::array<int8_t, static_cast<size_t>(BinOp::kOther) + 1> index{};
    index.fill(-1);
    int8_t next = 0;
#define MORVITH_EV_FAMILY_INDEX(name) index[static_cast<size_t>(BinOp::k##name)] = next++;
    if constexpr (kLeaf) {
      MORVITH_LEAF_EVALUATORS(MORVITH_EV_FAMILY_INDEX)
    } else {
      MORVITH_INFIX_EVALUATORS(MORVITH_EV_FAMILY_INDEX)
    }
#undef MORVITH_EV_FAMILY_INDEX
    return index;
  }();
  return kIndex[static_cast<size_t>(op)];
}

Ev member(Ev first, int index) { return static_cast<Ev>(static_cast<int>(first) + index); }

// The member of a family of leaf evaluators (whose first member is `first`) for `op`, or `none`.
Ev leafMember(BinOp op, Ev first, Ev none) {
  const int i = familyIndex<true>(op);
  return i < 0 ? none : member(first, i);
}

}  // namespace

Ev ev::InfixFor(BinOp op) {
  const int i = familyIndex<false>(op);
  return i < 0 ? Ev::kInfix : member(Ev::kInfixAdd, i);
}

Ev ev::InfixFieldsFor(BinOp op) {
  const int i = familyIndex<false>(op);
  return i < 0 ? Ev::kInfix : member(Ev::kInfixFieldsAdd, i);
}

Ev ev::LeafFor(BinOp op) { return leafMember(op, Ev::kLeafAdd, InfixFor(op)); }
Ev ev::AssignLeafFor(BinOp op) { return leafMember(op, Ev::kAssignLeafAdd, Ev::kAssignLocal); }
Ev ev::RightLeafFor(BinOp op) { return leafMember(op, Ev::kRightLeafAdd, InfixFor(op)); }
Ev ev::AssignRightLeafFor(BinOp op) {
  return leafMember(op, Ev::kAssignRightLeafAdd, Ev::kAssignLocal);
}
Ev ev::FieldLeafFor(BinOp op) { return leafMember(op, Ev::kFieldLeafAdd, InfixFor(op)); }

const EvalFn kEvaluators[static_cast<size_t>(Ev::kCount)] = {
#define MORVITH_EV_FN(name) ev::name,
    MORVITH_EVALUATORS(MORVITH_EV_FN)
#undef MORVITH_EV_FN
#define MORVITH_EV_INFIX_FN(name) infixOp<BinOp::k##name>,
        MORVITH_INFIX_EVALUATORS(MORVITH_EV_INFIX_FN)
#undef MORVITH_EV_INFIX_FN
#define MORVITH_EV_LEAF_FN(name) leafOp<BinOp::k##name>,
            MORVITH_LEAF_EVALUATORS(MORVITH_EV_LEAF_FN)
#undef MORVITH_EV_LEAF_FN
#define MORVITH_EV_INFIX_FIELDS_FN(name) infixOp<BinOp::k##name, true>,
                MORVITH_INFIX_EVALUATORS(MORVITH_EV_INFIX_FIELDS_FN)
#undef MORVITH_EV_INFIX_FIELDS_FN
#define MORVITH_EV_FIELD_LEAF_FN(name) fieldLeafOp<BinOp::k##name>,
                MORVITH_LEAF_EVALUATORS(MORVITH_EV_FIELD_LEAF_FN)
#undef MORVITH_EV_FIELD_LEAF_FN
#define MORVITH_EV_ASSIGN_LEAF_FN(name) assignLeafOp<BinOp::k##name>,
                    MORVITH_LEAF_EVALUATORS(MORVITH_EV_ASSIGN_LEAF_FN)
#undef MORVITH_EV_ASSIGN_LEAF_FN
#define MORVITH_EV_RIGHT_LEAF_FN(name) rightLeafOp<BinOp::k##name>,
                        MORVITH_LEAF_EVALUATORS(MORVITH_EV_RIGHT_LEAF_FN)
#undef MORVITH_EV_RIGHT_LEAF_FN
#define MORVITH_EV_ASSIGN_RIGHT_LEAF_FN(name) assignRightLeafOp<BinOp::k##name>,
                            MORVITH_LEAF_EVALUATORS(MORVITH_EV_ASSIGN_RIGHT_LEAF_FN)
#undef MORVITH_EV_ASSIGN_RIGHT_LEAF_FN
};

}  // namespace morvith::interp
