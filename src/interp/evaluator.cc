// The record evaluators of statements, name lookup, and program evaluation.
#include "interp/evaluator.h"

#include <optional>

#include "base/stack_guard.h"
#include "base/stdio.h"
#include "interp/body_source.h"
#include "interp/builtins.h"
#include "interp/error_place.h"
#include "interp/eval.h"
#include "interp/map.h"
#include "interp/poll.h"
#include "interp/types.h"
#include "term/trace.h"
#include "value/operators.h"

namespace morvith::interp {

namespace trace = term::trace;

namespace {

std::string tupleMessage(std::string_view what, const std::string& name, const value::Tuple& t,
                         std::string_view assign) {
  if (t.size() == 2) {
    return "cannot assign tuple to single " + std::string(what) + " '" + name +
           "'. Functions that can fail return (result, error). Use multiple assignment: " +
           std::string(assign) + "'";
  }
  return "cannot assign tuple with " + std::to_string(t.size()) + " elements to single " +
         std::string(what) + " '" + name +
         "'. Use multiple assignment to handle all returned values";
}

// The slot a binding of the lookup's name gets in the scope that runs (kByName: by name).
uint32_t ownSlot(const Lookup& l) {
  return l.count > 0 && l.first.hops == 0 ? l.first.slot : Candidate::kByName;
}

// Raises an environment's loop depth for as long as it lives.
class LoopDepthScope {
 public:
  LoopDepthScope(Environment* env, bool raise) : env_(raise ? env : nullptr) {
    if (env_) env_->AddLoopDepth(1);
  }
  ~LoopDepthScope() {
    if (env_) env_->AddLoopDepth(-1);
  }
  LoopDepthScope(const LoopDepthScope&) = delete;
  LoopDepthScope& operator=(const LoopDepthScope&) = delete;

 private:
  Environment* env_;
};

// EvalStatements, with a block of one statement (an `if`'s, a short loop's) run in place.
[[gnu::always_inline]] inline Value runStatements(const std::vector<INode*>& stmts,
                                                  Environment* scope) {
  if (stmts.size() != 1) return EvalStatements(stmts, scope);
  Value r = Eval(stmts[0], scope);
  if (IsError(r)) [[unlikely]]
    NoteErrorPlace(r, stmts[0]->pos());
  return r;
}

[[gnu::noinline]] Value runOwnBlock(const IBlock* block, Environment* env) {
  Ref<Environment> scope = Environment::NewScope(env, block->scope.layout);
  return EvalStatements(block->stmts, scope.get());
}

Value runBlock(const IBlock* block, Environment* env) {
  if (!block || block->stmts.empty()) return kMissing;
  if (block->scope.own()) return runOwnBlock(block, env);
  HeldScope held(env, block->scope);
  return runStatements(block->stmts, env);
}

// Walks the candidates of `l` outward from `env`, calling visit(scope, candidate, hops) with each
// candidate's scope object until it returns true (the walk's result); false if none did.
template <typename Visit>
[[gnu::always_inline]] inline bool WalkCandidates(const Lookup& l, Environment* env, Visit&& visit) {
  Environment* e = env;
  uint32_t at = 0;
  for (uint32_t i = 0; i < l.count; ++i) {
    const Candidate& c = l.at(i);
    for (; at < c.hops; ++at) e = e->Outer();
    if (visit(e, c, at)) return true;
  }
  return false;
}

// Whether the binding an assignment through `l` changes (the first candidate that holds one)
// holds exactly `v` and may be changed.
bool bindingHolds(const Lookup& l, Environment* env, const Value& v) {
  bool holds = false;
  WalkCandidates(l, env, [&](Environment* e, const Candidate& c, uint32_t) {
    if (c.slot == Candidate::kByName) {
      bool isConst = false;
      Value* b = e->NearestBinding(l.sym, isConst);
      holds = b && !isConst && b->identical(v);
      return true;
    }
    Value& slot = e->SlotRef(c.slot);
    if (IsUnbound(slot)) return false;
    holds = !e->SlotIsConst(c.slot) && slot.identical(v);
    return true;
  });
  return holds;
}

// `s = s + t` and `s += t` on strings, where nothing but the variable and `current` (the value
// being made) holds the left string: the variable is overwritten with the sum before anything
// else runs, so nobody could tell the old string from the new one, and `tail` is appended in
// place (amortised constant time instead of a copy per append). The same when `current` alone
// holds it. False when it is neither case.
bool growString(Value& current, const Value& tail, const Lookup& target, Environment* env) {
  auto* s = current.as<value::String>();
  const auto* t = tail.as<value::String>();
  if (!s || !t || s == t ||
      (s->refCount() != 1 &&
       (s->refCount() != 2 || value::ConcurrentUse() || !bindingHolds(target, env, current)))) {
    return false;
  }
  value::Ref<value::String> grown = s->AppendUnshared(t->view());
  if (grown.get() != s) current = Value(std::move(grown));
  return true;
}

// `s = s + a + b ...` (see IAssign::selfAdds): the adds of the value's left spine, innermost
// first, each growing the string in place where growString allows.
Value addToSelf(const IAssign* a, Environment* env) {
  const IInfix* spine[IAssign::kMaxSelfAdds];
  const INode* n = a->value;
  for (int i = a->selfAdds; i-- > 0;) {
    spine[i] = static_cast<const IInfix*>(n);
    n = spine[i]->left;
  }
  env->SetPosition(&spine[0]->position);
  Value sum = Operand(n, env);
  for (int i = 0; i < a->selfAdds && !IsError(sum); ++i) {
    const IInfix* add = spine[i];
    env->SetPosition(&add->position);
    Value r = Operand(add->right, env);
    if (IsError(r)) return r;
    if (!growString(sum, r, a->target, env)) sum = EvalInfix(BinOp::kAdd, add->opText(), sum, r, env);
  }
  return sum;
}

// `xs = append(xs, ...)` where nothing but the variable and the argument holds the array: the
// variable is overwritten with the result at once, so nobody could tell the old array from the
// new one, and the values go in place (amortised constant time instead of a copy per call).
// False, with nothing evaluated, when the callee is not the append builtin; otherwise the
// arguments are evaluated and `result` is what the assignment's value would be (the array
// itself when the values went in place, else the builtin's result).
bool appendInPlace(const IAssign* a, Environment* env, Value& result, bool& inPlace) {
  const auto* call = static_cast<const ICall*>(a->value);
  env->SetPosition(&call->pos());
  Value callee;
  static const Symbol kAppend = Intern("append");
  if (!ReadName(static_cast<const IIdent*>(call->callee)->lookup, env, callee) ||
      !callee.identical(PredeclaredValue(kAppend))) {
    return false;
  }
  ValueList args;
  Value error;
  if (!EvalArguments(call->args, env, args, error)) {
    result = std::move(error);
    inPlace = false;
    return true;
  }
  auto* array = args[0].as<value::Array>();
  inPlace = array && array->refCount() == 2 && bindingHolds(a->target, env, args[0]);
  if (inPlace) {
    auto& elements = array->Elements();
    size_t before = elements.size();
    try {
      for (size_t i = 1; i < args.size(); ++i) elements.push_back(args[i]);
      return true;
    } catch (const std::exception&) {
      elements.resize(before);  // out of memory: the copying path reports it
      inPlace = false;
    }
  }
  result = AsBuiltin(callee)->Call(args, env);
  return true;
}

// One pass of a for-in loop: the names bound in the pass's scope, then the body. False ends the
// loop with `result` as its result.
bool forInPass(const IForIn* n, Environment* env, const Value* first, const Value& second,
               Value& result) {
  if (value::SafepointRequested()) [[unlikely]] {
    if (Value stop = AtSafepoint(); !stop.isNull()) {
      result = std::move(stop);
      return false;
    }
  }
  const std::vector<INode*>& body = StatementsOf(n->body);
  Value r;
  auto bind = [&](Environment* scope) {
    if (first) {
      BindName(n->slots[0], n->names[0], scope, *first);
      BindName(n->slots[1], n->names[1], scope, second);
    } else {
      BindName(n->slots[0], n->names[0], scope, second);
    }
  };
  if (n->pass.own()) {
    Ref<Environment> scope = Environment::NewScope(env, n->pass.layout);
    bind(scope.get());
    r = EvalStatements(body, scope.get());
  } else {
    // The pass scope is entered once for all passes (see ForIn): each pass clears its names and
    // puts the position back as a block does.
    const syntax::Position* at = env->Position();
    bind(env);
    r = EvalStatements(body, env);
    env->ClearSlots(n->pass.begin, n->pass.end);
    env->SetPosition(at);
  }
  if (r.identical(kBreakSignal)) {
    result = Value();
    return false;
  }
  if (r.identical(kContinueSignal)) {
    result = Value();
    return true;
  }
  if (IsAbrupt(r)) {
    result = std::move(r);
    return false;
  }
  result = std::move(r);
  return true;
}

Value runFor(const IFor* n, Environment* loop) {
  if (n->init) {
    Value r = Eval(n->init, loop);
    if (IsError(r)) return r;
  }
  Value result;
  for (;;) {
    if (n->cond) {
      Value c = Eval(n->cond, loop);
      if (IsError(c)) return c;
      if (!TruthyNow(c)) return result;
    }
    Value r = runBlock(n->body, loop);
    if (r.identical(kBreakSignal)) return Value();
    if (r.identical(kContinueSignal)) {
      result = Value();
    } else if (IsAbrupt(r)) {
      return r;  // an error or a return
    } else {
      result = std::move(r);
    }
    if (n->update) {
      Value u = Eval(n->update, loop);
      if (IsError(u)) return u;
    }
    MORVITH_INTERP_POLL();  // the loop's back-edge
  }
}

// A loop's comparison of two numbers where they stand (see IFor::compare): 1 or 0, or -1 when
// the operands are not two integers or two floats (the comparison is then evaluated as usual).
// Leaves the scope's position where the usual evaluation would.
// With kElements, an operand may also be an element `name[i]` (kIndexLocal) read where it stands
// while one thread runs script code (IFor::compareElements).
template <bool kElements>
[[gnu::always_inline]] inline int compareInPlace(const IInfix* c, Environment* env) {
  auto operand = [env](const INode* n) -> const Value* {
    if (n->ev == Ev::kConstant) return &static_cast<const IConstant*>(n)->value;
    if (!kElements || n->ev == Ev::kLocal)
      return &env->SlotRef(static_cast<const IIdent*>(n)->lookup.first.slot);
    return value::ConcurrentUse() ? nullptr : ElementInPlace(static_cast<const IIndex*>(n), env);
  };
  const Value* lp =
      kElements ? operand(c->left)
                : &env->SlotRef(static_cast<const IIdent*>(c->left)->lookup.first.slot);
  const Value* rp = lp ? operand(c->right) : nullptr;
  if (kElements && !rp) return -1;
  const Value& l = *lp;
  const Value& r = *rp;
  auto compare = [c](auto a, auto b) {
    switch (c->op) {
      case BinOp::kLt:
        return a < b;
      case BinOp::kGt:
        return a > b;
      case BinOp::kLe:
        return a <= b;
      case BinOp::kGe:
        return a >= b;
      case BinOp::kEq:
        return a == b;
      default:
        return a != b;
    }
  };
  int out;
  if (l.isInteger() && r.isInteger()) {
    out = compare(l.asInteger(), r.asInteger());
  } else if (l.isFloat() && r.isFloat()) {
    out = compare(l.asFloat(), r.asFloat());
  } else if ((c->op == BinOp::kEq || c->op == BinOp::kNe) && l.isObject() != r.isObject() &&
             (l.isNull() || r.isNull())) {
    out = c->op == BinOp::kNe;  // no object equals null (`e != None`)
  } else {
    return -1;
  }
  env->SetPosition(kElements ? PlaceEnd(c->right) : &c->right->position);
  return out;
}

// The passes of a loop whose scope and body are both held by the scope object `env` runs in: the
// body is entered once for all passes, each pass clears the body's bindings and puts the position
// back as a block does, and the loop's own comparison and step are done in place where they can
// be (see IFor). What scripts see is what runFor gives.
template <bool kElements>
Value runHeldFor(const IFor* n, Environment* env) {
  if (n->init) {
    Value r = Eval(n->init, env);
    if (IsError(r)) return r;
  }
  const std::vector<INode*>& body = StatementsOf(n->body);
  const uint32_t begin = n->body ? n->body->scope.begin : 0;
  const uint32_t end = n->body ? n->body->scope.end : 0;
  // The update's own trace line is written by its evaluator.
  const bool step = n->stepAt && !trace::Enabled();
  HeldScope held(env, ScopeInfo{nullptr, begin, end});
  Value result;
  for (;;) {
    if (n->compare && !env->Shared()) {
      int go = compareInPlace<kElements>(n->compare, env);
      if (go == 0) return result;
      if (go < 0) {
        Value c = Eval(n->cond, env);
        if (IsError(c)) return c;
        if (!TruthyNow(c)) return result;
      }
    } else if (n->cond) {
      Value c = Eval(n->cond, env);
      if (IsError(c)) return c;
      if (!TruthyNow(c)) return result;
    }
    if (body.empty()) {
      result = kMissing;
    } else {
      const syntax::Position* at = env->Position();
      Value r = runStatements(body, env);
      env->ClearSlots(begin + n->body->kept, end);
      env->SetPosition(at);
      if (IsAbrupt(r)) [[unlikely]] {
        if (r.identical(kBreakSignal)) return Value();
        if (!r.identical(kContinueSignal)) return r;  // an error or a return
        result = Value();
      } else {
        result = std::move(r);
      }
    }
    if (step && !env->Shared()) {
      Value& v = env->SlotRef(n->stepSlot);
      if (v.isInteger() && !env->SlotIsConst(n->stepSlot)) [[likely]] {
        env->SetPosition(&n->stepAt->position);
        v = Value::Integer(value::WrapAdd(v.asInteger(), n->step));
        MORVITH_INTERP_POLL();
        continue;
      }
    }
    if (n->update) {
      Value u = Eval(n->update, env);
      if (IsError(u)) return u;
    }
    MORVITH_INTERP_POLL();  // the loop's back-edge
  }
}

// The rest of a compound assignment once the variable's value and the operand are known.
Value compoundWith(const ICompound* c, Value current, Value v, Environment* env) {
  if (IsError(v)) return v;
  v = Present(std::move(v));
  Value r;
  // Adding to or taking from a number: the common case at once.
  if (current.isInteger() && v.isInteger() && (c->op == BinOp::kAdd || c->op == BinOp::kSub)) {
    int64_t a = current.asInteger(), b = v.asInteger();
    r = Value::Integer(c->op == BinOp::kAdd ? value::WrapAdd(a, b) : value::WrapSub(a, b));
  } else if (current.isFloat() && v.isFloat() && (c->op == BinOp::kAdd || c->op == BinOp::kSub)) {
    double a = current.asFloat(), b = v.asFloat();
    r = Value::Float(c->op == BinOp::kAdd ? a + b : a - b);
  } else if (c->op == BinOp::kAdd && growString(current, v, c->target, env)) {
    r = std::move(current);
  } else {
    r = EvalInfix(c->op, c->opText, current, v, env);
  }
  if (IsError(r)) return r;
  Value err = AssignName(c->target, env, Present(std::move(r)));
  if (!err.isNull()) return err;
  return Value();
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

namespace {

// The lookup's memo of `e`, a scope binding by name (see Lookup::memoStamp): whether it holds,
// and then `index` is what it says.
[[gnu::always_inline]] inline bool memoHolds(const Lookup& l, const Environment* e,
                                             uint32_t& index) {
  if (value::ConcurrentUse() || e->Layout() != nullptr) return false;
  uint64_t stamp = e->NamedStamp();
  if (stamp == 0 || stamp != l.memoStamp) return false;
  index = l.memoIndex;
  return true;
}

// Records where `e`'s own named bindings hold the name, when they do.
void noteFound(const Lookup& l, const Environment* e) {
  if (value::ConcurrentUse() || e->Layout() != nullptr) return;
  int64_t i = e->NamedIndex(l.sym);
  if (i < 0) return;
  l.memoStamp = e->NamedStamp();
  l.memoIndex = static_cast<uint32_t>(i);
}

// Records that `e`, a top level, binds no such name.
void noteAbsent(const Lookup& l, const Environment* e) {
  if (value::ConcurrentUse() || e->Layout() != nullptr || e->Outer() != nullptr) return;
  uint64_t stamp = e->NamedStamp();
  if (stamp == 0) return;
  l.memoStamp = stamp;
  l.memoIndex = Lookup::kAbsent;
}

}  // namespace

bool ReadNameSlow(const Lookup& l, Environment* env, Value& out) {
  // A name only a scope binding by name may bind (a top-level function called from a body),
  // found where the lookup's memo says.
  if (l.count == 1 && l.first.slot == Candidate::kByName && l.memoIndex != Lookup::kAbsent) {
    Environment* e = env;
    for (uint32_t i = 0; i < l.first.hops; ++i) e = e->Outer();
    if (uint32_t index; memoHolds(l, e, index)) [[likely]] {
      out = e->NamedValue(index);
      return true;
    }
  }
  bool found = false;
  if (WalkCandidates(l, env, [&](Environment* e, const Candidate& c, uint32_t at) {
        if (c.slot == Candidate::kByName) {
          uint32_t index;
          if (memoHolds(l, e, index) && index != Lookup::kAbsent) {
            out = e->NamedValue(index);
            return found = true;
          }
          // A scope binding by name: from there outward (and in the running scope, every
          // binding its held blocks have made counts).
          found = at == 0 ? e->GetHere(l.sym, out) : e->Get(l.sym, out);
          if (found) noteFound(l, e);
          return true;
        }
        return found = e->ReadSlot(c.slot, out);
      })) {
    return found;
  }
  if (IsPredeclared(l.sym)) {
    out = PredeclaredValue(l.sym);
    return true;
  }
  return false;
}

Value AssignNameSlow(const Lookup& l, Environment* env, Value value) {
  bool found = false;
  Value err;
  WalkCandidates(l, env, [&](Environment* e, const Candidate& c, uint32_t at) {
    if (c.slot == Candidate::kByName) {
      if (at == 0) {
        found = true;
        err = e->UpdateConst(l.sym, std::move(value));
        return true;
      }
      uint32_t index;
      if (memoHolds(l, e, index)) {
        if (index == Lookup::kAbsent) return true;  // not found
        if (!e->NamedIsConst(index)) {
          found = true;
          e->NamedValue(index) = std::move(value);
          return true;
        }
      }
      err = e->AssignByNameIfBound(l.sym, value, found);
      if (found) {
        noteFound(l, e);
      } else {
        noteAbsent(l, e);
      }
      return true;
    }
    if (!e->Shared() && IsUnbound(e->SlotRef(c.slot))) return false;  // a fresh binding's usual case
    err = e->AssignSlotIfBound(c.slot, value, found);
    return found;
  });
  if (found) return err;
  // No scope binds it: bound in the scope that runs.
  BindName(ownSlot(l), l.sym, env, std::move(value));
  return Value();
}


Value DepthError(Environment* env) {
  return NewErrorWithStack(env, "maximum recursion depth exceeded");
}

Value NewErrorWithStack(Environment* env, std::string message) {
  return Value(value::MakeRef<Error>(std::move(message), env->GetStackTrace()));
}

void WriteOut(std::string_view text) {
  if (!text.empty()) base::Out().Write(text);
}

Value EvalStatements(const std::vector<INode*>& stmts, Environment* scope) {
  // The result is the last statement's, unless one ends the run before.
  const size_t n = stmts.size();
  if (n == 0) return kMissing;
  for (size_t i = 0;; ++i) {
    Value r = Eval(stmts[i], scope);
    if (IsAbrupt(r)) [[unlikely]] {
      if (IsError(r)) NoteErrorPlace(r, stmts[i]->pos());
      return r;
    }
    if (i + 1 == n) return r;
  }
}

// ---- Statements ----------------------------------------------------------------------------

namespace {

// The rest of an assignment once its value is known.
Value finishAssign(const IAssign* a, Environment* env, Value v) {
  if (IsError(v)) return v;
  if (a->discard) return Value();
  v = Present(std::move(v));
  if (const auto* t = v.as<value::Tuple>()) {
    std::string assign = "'" + *a->name + ", err " + (a->isShort ? ":=" : "=") + " " +
                         *a->valueText;
    return NewErrorWithStack(env, tupleMessage("variable", *a->name, *t, assign));
  }
  Value err = AssignName(a->target, env, std::move(v));
  if (!err.isNull()) return err;
  return Value();
}

}  // namespace

namespace {

// The rest of an assignment to a name of the running scope (kAssignLocal) once its value is
// known.
[[gnu::always_inline]] inline Value storeLocal(const IAssign* a, Environment* env, Value v) {
  // A value replacing the binding of a slot: nothing else to check unless it is a failure, a
  // tuple or no value.
  const bool plain = v.isObject() ? !IsErrorObject(v) && !v.is(value::Tuple::kKind)
                                  : v.isInteger() || v.isFloat() || v.isBoolean() || v.isNull();
  if (plain && !env->Shared()) [[likely]] {
    const uint32_t slot = a->target.first.slot;
    Value& target = env->SlotRef(slot);
    if (!IsUnbound(target)) {
      if (!env->SlotIsConst(slot)) [[likely]] {
        target = std::move(v);
        return Value();
      }
    } else if (a->target.count == 1) {
      // No other scope may bind the name: a fresh binding here (a loop body's first pass).
      env->BindSlot(slot, std::move(v));
      return Value();
    } else if (BindFresh(a->target, env, v)) {
      return Value();
    }
  }
  return finishAssign(a, env, std::move(v));
}

}  // namespace

namespace ev {

Value Block(const INode* n, Environment* env) {
  return runBlock(static_cast<const IBlock*>(n), env);
}

Value Statements(const INode* n, Environment* env) {
  return EvalStatements(static_cast<const IBlock*>(n)->stmts, env);
}

Value ExprStmt(const INode* node, Environment* env) {
  const auto* s = static_cast<const IExprStmt*>(node);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "EXPRESSION_STMT", "ExpressionStatement",
                            s->traceText);
  }
  Value v = Eval(s->expr, env);
  if (v.is(value::ObjectKind::kTuple)) return Value();
  return v;
}

Value IncrementStmt(const INode* node, Environment* env) {
  const auto* s = static_cast<const IExprStmt*>(node);
  if (trace::Enabled()) [[unlikely]]
    return ExprStmt(node, env);
  env->SetPosition(&s->expr->position);
  // An integer in the running scope, on one thread: changed where it stands.
  const auto* n = static_cast<const IIncrement*>(s->expr);
  const Candidate& t = n->target.first;
  if (n->isIdent && n->target.count > 0 && t.hops == 0 && t.slot != Candidate::kByName &&
      !value::ConcurrentUse()) {
    Value& slot = env->SlotRef(t.slot);
    if (slot.isInteger() && !env->SlotIsConst(t.slot)) [[likely]] {
      const int64_t old = slot.asInteger();
      const int64_t updated = n->isIncrement ? value::WrapAdd(old, 1) : value::WrapSub(old, 1);
      slot = Value::Integer(updated);
      return Value::Integer(n->isPrefix ? updated : old);
    }
  }
  return Increment(n, env);
}

Value Decl(const INode* node, Environment* env) {
  const auto* d = static_cast<const IDecl*>(node);
  bool isVar = d->kind == IK::kVar;
  Value v;
  if (d->value) {
    v = Operand(d->value, env);
    if (IsError(v)) return v;
    v = Present(std::move(v));
    if (const auto* t = v.as<value::Tuple>()) {
      std::string assign = "'var " + *d->name + ", err = " + *d->valueText;
      return NewErrorWithStack(env,
                               tupleMessage(isVar ? "variable" : "const", *d->name, *t, assign));
    }
    if (d->hasType && !IsTypeCompatible(d->typeText, TypeName(v))) {
      return MakePlainError(std::string(isVar ? "variable" : "const") + " '" + *d->name +
                            "' type mismatch: cannot assign " + std::string(TypeName(v)) + " to " +
                            d->typeText + GetTypeMismatchSuggestion(d->typeText, TypeName(v), v));
    }
  } else {
    v = GetZeroValue(d->typeText, env);
  }
  BindName(d->slot, d->sym, env, std::move(v), !isVar);
  return Value();
}

Value Assign(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  if (a->appendsToSelf && !value::ConcurrentUse()) {
    Value v;
    bool inPlace = false;
    if (appendInPlace(a, env, v, inPlace)) {
      if (inPlace || IsError(v)) return inPlace ? Value() : v;
      Value err = AssignName(a->target, env, std::move(v));
      if (!err.isNull()) return err;
      return Value();
    }
  }
  return finishAssign(a, env, a->selfAdds != 0 ? addToSelf(a, env) : Operand(a->value, env));
}

Value AppendLocal(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  const auto* call = static_cast<const ICall*>(a->value);
  // The array only the name holds, on one thread, and the append builtin under its name: the
  // value goes in where the array stands, as appendInPlace would put it.
  if (value::ConcurrentUse()) [[unlikely]]
    return Assign(node, env);
  const uint32_t slot = a->target.first.slot;
  auto* array = env->SlotRef(slot).as<value::Array>();
  if (!array || array->refCount() != 1 || env->SlotIsConst(slot)) return Assign(node, env);
  static const Value& kAppend = PredeclaredValue(Intern("append"));
  const Lookup& name = static_cast<const IIdent*>(call->callee)->lookup;
  env->SetPosition(&call->pos());
  Value callee;
  if (const Value* peek = PeekName(name, env)) {
    callee = *peek;
  } else if (!ReadName(name, env, callee)) {
    return Assign(node, env);
  }
  if (!callee.identical(kAppend)) return Assign(node, env);
  env->SetPosition(&call->args[0]->position);
  Value v = Operand(call->args[1], env);
  if (IsError(v)) return v;
  v = Present(std::move(v));
  // The value may be the array itself: then it is appended to a copy, as the builtin does.
  if (array->refCount() == 1) [[likely]] {
    auto& elements = array->Elements();
    const size_t before = elements.size();
    try {
      elements.push_back(v);
      return Value();
    } catch (const std::exception&) {
      elements.resize(before);  // out of memory: the builtin reports it
    }
  }
  ValueList args;
  args.push_back(env->SlotRef(slot));
  args.push_back(std::move(v));
  Value result = AsBuiltin(callee)->Call(args, env);
  if (IsError(result)) return result;
  Value err = AssignName(a->target, env, std::move(result));
  if (!err.isNull()) return err;
  return Value();
}

Value AssignLocal(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  // `s = s + t ...` grows a string in place (see addToSelf); a number is added as usual.
  if (a->selfAdds != 0) {
    const Value& current = env->SlotRef(a->target.first.slot);
    if (env->Shared() || !(current.isInteger() || current.isFloat())) return Assign(node, env);
  }
  return storeLocal(a, env, Operand(a->value, env));
}

Value StoreLocal(const INode* node, Environment* env, Value v) {
  return storeLocal(static_cast<const IAssign*>(node), env, std::move(v));
}

Value AssignField(const INode* node, Environment* env) {
  const auto* a = static_cast<const IAssign*>(node);
  const auto* d = static_cast<const IDot*>(a->value);
  // `x = y.name` with both names in the running scope and a declared field: the field's value
  // replaces the binding where it stands (`e = e.next`).
  if (!value::ConcurrentUse() && !env->Program().MayHaveModule(d->leftSym)) {
    const uint32_t slot = a->target.first.slot;
    Value& target = env->SlotRef(slot);
    if (!IsUnbound(target) && !env->SlotIsConst(slot)) [[likely]] {
      Struct* s = AsStruct(env->SlotRef(static_cast<const IIdent*>(d->left)->lookup.first.slot));
      const Value* f = s ? s->FieldAtKey(d->fieldKey.load(std::memory_order_relaxed)) : nullptr;
      if (f && (!f->isObject() || (!IsErrorObject(*f) && !f->is(value::Tuple::kKind)))) [[likely]] {
        env->SetPosition(&d->position);
        // Copied out first: the binding replaced may hold the last reference to the struct.
        Value v = *f;
        target = std::move(v);
        return Value();
      }
    }
  }
  return AssignLocal(node, env);
}

Value Compound(const INode* node, Environment* env) {
  const auto* c = static_cast<const ICompound*>(node);
  // An integer held in the running scope, plus or minus an integer: computed and stored where
  // it stands.
  const Candidate& t = c->target.first;
  if ((c->op == BinOp::kAdd || c->op == BinOp::kSub) && c->target.count > 0 && t.hops == 0 &&
      t.slot != Candidate::kByName && !env->Shared() && env->SlotRef(t.slot).isInteger() &&
      !env->SlotIsConst(t.slot)) {
    const int64_t a = env->SlotRef(t.slot).asInteger();
    Value v = Operand(c->value, env);
    if (v.isInteger() && !env->Shared()) [[likely]] {
      const int64_t b = v.asInteger();
      Value& slot = env->SlotRef(t.slot);
      if (slot.isInteger() && !env->SlotIsConst(t.slot)) [[likely]] {
        slot = Value::Integer(c->op == BinOp::kAdd ? value::WrapAdd(a, b) : value::WrapSub(a, b));
        return Value();
      }
    }
    return compoundWith(c, Value::Integer(a), std::move(v), env);
  }
  Value current;
  if (!ReadName(c->target, env, current)) {
    return NewErrorWithStack(env, "undefined variable: " + *c->name);
  }
  Value v = Operand(c->value, env);
  return compoundWith(c, std::move(current), std::move(v), env);
}

Value CompoundLocal(const INode* node, Environment* env) {
  const auto* c = static_cast<const ICompound*>(node);
  // A number held in the running scope, plus or minus a number of the same kind: the number as
  // it was before the operand ran, computed and stored where it stands.
  const uint32_t t = c->target.first.slot;
  if (!env->Shared()) [[likely]] {
    const Value current = env->SlotRef(t);
    if ((current.isInteger() || current.isFloat()) && !env->SlotIsConst(t)) [[likely]] {
      Value v = Operand(c->value, env);
      Value& slot = env->SlotRef(t);
      const bool add = c->op == BinOp::kAdd;
      if (v.isInteger() && current.isInteger() && slot.isInteger() && !env->Shared()) [[likely]] {
        const int64_t a = current.asInteger(), b = v.asInteger();
        slot = Value::Integer(add ? value::WrapAdd(a, b) : value::WrapSub(a, b));
        return Value();
      }
      if (v.isFloat() && current.isFloat() && slot.isFloat() && !env->Shared()) {
        const double a = current.asFloat(), b = v.asFloat();
        slot = Value::Float(add ? a + b : a - b);
        return Value();
      }
      return compoundWith(c, current, std::move(v), env);
    }
  }
  return Compound(node, env);
}

Value Increment(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIncrement*>(node);
  if (!n->isIdent) return NewErrorWithStack(env, "increment/decrement only supported on variables");
  // An integer in the running scope: changed where it stands.
  const Candidate& t = n->target.first;
  if (n->target.count > 0 && t.hops == 0 && t.slot != Candidate::kByName && !env->Shared()) {
    Value& slot = env->SlotRef(t.slot);
    if (slot.isInteger() && !env->SlotIsConst(t.slot)) [[likely]] {
      int64_t old = slot.asInteger();
      int64_t updated = n->isIncrement ? value::WrapAdd(old, 1) : value::WrapSub(old, 1);
      slot = Value::Integer(updated);
      return Value::Integer(n->isPrefix ? updated : old);
    }
  }
  Value current;
  if (!ReadName(n->target, env, current)) {
    return NewErrorWithStack(env, "undefined variable: " + SymbolName(n->sym));
  }
  if (!current.isInteger()) {
    return NewErrorWithStack(env, "increment/decrement requires integer, got " +
                                      std::string(TypeName(current)));
  }
  int64_t old = current.asInteger();
  int64_t updated = n->isIncrement ? value::WrapAdd(old, 1) : value::WrapSub(old, 1);
  Value err = AssignName(n->target, env, Value::Integer(updated));
  if (!err.isNull()) return err;
  return Value::Integer(n->isPrefix ? updated : old);
}

Value MultiAssign(const INode* node, Environment* env) {
  const auto* n = static_cast<const IMultiAssign*>(node);
  size_t names = n->syms.size();
  ValueList values;
  if (n->values.size() == 1) {
    Value v;
    bool number = false;
    if (names != 2 || !EvalModuleCallForPair(n->values[0], env, v, number)) {
      v = Operand(n->values[0], env);
    }
    if (number) {
      // `d, _ := math.Sqrt(x)`: the pair (d, null) the call stands for.
      values.push_back(std::move(v));
      values.push_back(Value());
    } else {
      if (IsError(v)) return v;
      v = Present(std::move(v));
      if (const auto* t = v.as<value::Tuple>()) {
        if (t->size() != names) {
          return MakePlainError("assignment mismatch: " + std::to_string(names) + " variables, " +
                                std::to_string(t->size()) + " values");
        }
        for (const Value& e : t->Elements()) values.push_back(e);
      } else {
        values.push_back(std::move(v));
        for (size_t i = 1; i < names; ++i) values.push_back(Value());
      }
    }
  } else {
    if (n->values.size() != names) {
      return MakePlainError("assignment mismatch: " + std::to_string(names) + " variables, " +
                            std::to_string(n->values.size()) + " values");
    }
    // Every value is computed before any name changes, so `a, b = b, a` swaps.
    Value error;
    if (!EvalArguments(n->values, env, values, error)) return error;
  }
  for (size_t i = 0; i < names; ++i) {
    Symbol s = n->syms[i];
    if (s == kNoSymbol) continue;
    if (n->isDeclaration) {
      BindName(ownSlot(n->targets[i]), s, env, std::move(values[i]));
    } else {
      Value err = AssignName(n->targets[i], env, std::move(values[i]));
      if (!err.isNull()) return err;
    }
  }
  return Value();
}

}  // namespace ev

namespace {

// Stores `v` at `index` of `left` (an array, typed array or map), or gives the error.
Value storeIndexed(const Value& left, const Value& index, Value v) {
  if (Map* m = AsMap(left)) {
    if (!m->Set(index, std::move(v))) {
      return MakePlainError("map index is not hashable: " + KindName(index));
    }
    return Value();
  }
  auto store = [&](auto& elements, auto& container, std::string_view what) -> Value {
    if (!index.isInteger()) {
      return MakePlainError(std::string(what) + " index must be an integer, got " +
                            KindName(index));
    }
    int64_t i = index.asInteger();
    Value old;
    {
      value::WriteAccess access(container);
      if (i < 0 || i >= static_cast<int64_t>(elements.size())) {
        return MakePlainError(std::string(what) + " index out of range [" + std::to_string(i) +
                              "] with length " + std::to_string(elements.size()));
      }
      old = std::move(elements[static_cast<size_t>(i)]);
      elements[static_cast<size_t>(i)] = std::move(v);
    }
    return Value();
  };
  if (auto* a = left.as<value::Array>()) return store(a->Elements(), *a, "array");
  if (TypedArray* t = AsTypedArray(left)) return store(t->Elements(), *t, "typed array");
  return MakePlainError("index assignment not supported for " + KindName(left));
}

}  // namespace

namespace {

// A condition that compares two integers held by constants or names of the running scope:
// decided where they stand, the position left where evaluating it would. False when it is not
// such a comparison (nothing is evaluated then).
[[gnu::always_inline]] inline bool quickCompare(const INode* cond, Environment* env, bool& out) {
  if (cond->kind != IK::kInfix || !static_cast<const IInfix*>(cond)->leaves || env->Shared())
    return false;
  const auto* e = static_cast<const IInfix*>(cond);
  auto operand = [env](const INode* n) -> const Value& {
    if (n->ev == Ev::kConstant) return static_cast<const IConstant*>(n)->value;
    return env->SlotRef(static_cast<const IIdent*>(n)->lookup.first.slot);
  };
  const Value& l = operand(e->left);
  const Value& r = operand(e->right);
  if (!l.isInteger() || !r.isInteger()) {
    // No object equals null (`e == None`).
    if ((e->op != BinOp::kEq && e->op != BinOp::kNe) || l.isObject() == r.isObject() ||
        !(l.isNull() || r.isNull())) {
      return false;
    }
    out = e->op == BinOp::kNe;
    env->SetPosition(&e->right->position);
    return true;
  }
  const int64_t a = l.asInteger(), b = r.asInteger();
  switch (e->op) {
    case BinOp::kLt: out = a < b; break;
    case BinOp::kGt: out = a > b; break;
    case BinOp::kLe: out = a <= b; break;
    case BinOp::kGe: out = a >= b; break;
    case BinOp::kEq: out = a == b; break;
    case BinOp::kNe: out = a != b; break;
    default: return false;
  }
  env->SetPosition(&e->right->position);
  return true;
}

}  // namespace

namespace ev {

Value IndexAssign(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIndexAssign*>(node);
  // A local array's element, on one thread, where neither the index nor the value can rebind
  // the array's name: those two first, then the element is stored where the array stands.
  if (n->quiet && !value::ConcurrentUse()) {
    const Value& left = env->SlotRef(static_cast<const IIdent*>(n->left)->lookup.first.slot);
    if (!IsUnbound(left)) [[likely]] {
      Value index = Operand(n->index, env);
      if (IsError(index)) return index;
      Value v = Operand(n->value, env);
      if (IsError(v)) return v;
      if (auto* a = left.as<value::Array>(); a && index.isInteger()) {
        auto& elements = a->Elements();
        const uint64_t at = static_cast<uint64_t>(index.asInteger());
        if (at < elements.size()) [[likely]] {
          elements[at] = Present(std::move(v));
          return Value();
        }
      }
      return storeIndexed(Value(left), Present(std::move(index)), Present(std::move(v)));
    }
  }
  Value left = Operand(n->left, env);
  if (IsError(left)) return left;
  Value index = Operand(n->index, env);
  if (IsError(index)) return index;
  Value v = Operand(n->value, env);
  if (IsError(v)) return v;
  // An element of an array, on one thread: stored at once.
  if (auto* a = left.as<value::Array>(); a && index.isInteger() && !value::ConcurrentUse()) {
    auto& elements = a->Elements();
    uint64_t at = static_cast<uint64_t>(index.asInteger());
    if (at < elements.size()) [[likely]] {
      elements[at] = Present(std::move(v));
      return Value();
    }
  }
  return storeIndexed(Present(std::move(left)), Present(std::move(index)), Present(std::move(v)));
}

Value IndexAssignLocal(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIndexAssign*>(node);
  if (value::ConcurrentUse()) [[unlikely]]
    return IndexAssign(node, env);
  const Value& left = env->SlotRef(static_cast<const IIdent*>(n->left)->lookup.first.slot);
  const INode* i = n->index;
  const Value& index = i->ev == Ev::kConstant
                           ? static_cast<const IConstant*>(i)->value
                           : env->SlotRef(static_cast<const IIdent*>(i)->lookup.first.slot);
  if (IsUnbound(left) || IsUnbound(index)) [[unlikely]]
    return IndexAssign(node, env);
  // As IndexAssign: the index, then the value (an element read where it stands when it is one),
  // then the element is stored where the array stands.
  env->SetPosition(&i->position);
  const INode* from = n->value;
  const Value* in = nullptr;
  if (from->ev == Ev::kIndexLocal) {
    in = ElementInPlace(static_cast<const IIndex*>(from), env);
    if (in) env->SetPosition(&static_cast<const IIndex*>(from)->index->position);
  }
  Value v = in ? *in : Operand(from, env);
  if (IsError(v)) return v;
  if (auto* a = left.as<value::Array>(); a && index.isInteger()) {
    auto& elements = a->Elements();
    const uint64_t at = static_cast<uint64_t>(index.asInteger());
    if (at < elements.size()) [[likely]] {
      elements[at] = Present(std::move(v));
      return Value();
    }
  }
  return storeIndexed(Value(left), Present(Value(index)), Present(std::move(v)));
}

Value FieldAssign(const INode* node, Environment* env) {
  const auto* n = static_cast<const IFieldAssign*>(node);
  // A declared field of a struct held by a name of the running scope, on one thread, where the
  // value cannot rebind the name: the value is stored where the struct stands.
  if (n->quiet && !value::ConcurrentUse()) {
    Struct* s = AsStruct(env->SlotRef(static_cast<const IIdent*>(n->left)->lookup.first.slot));
    if (Value* f = s ? s->FieldAtKey(n->fieldKey.load(std::memory_order_relaxed)) : nullptr) {
      env->SetPosition(&n->left->position);
      Value v = Operand(n->value, env);
      if (IsError(v)) return v;
      *f = Present(std::move(v));
      return Value();
    }
  }
  Value left = Operand(n->left, env);
  if (IsError(left)) return left;
  Value v = Operand(n->value, env);
  if (IsError(v)) return v;
  left = Present(std::move(left));
  if (Struct* s = AsStruct(left)) {
    if (!value::ConcurrentUse()) {
      if (Value* f = s->FieldAtKey(n->fieldKey.load(std::memory_order_relaxed))) [[likely]] {
        *f = Present(std::move(v));
        return Value();
      }
    }
    s->SetField(n->field, Present(std::move(v)), &n->fieldKey);
    return Value();
  }
  return MakePlainError("field assignment not supported for " + KindName(left));
}

// The rest of an `if` once its condition is decided.
[[gnu::always_inline]] inline Value ifBranch(const IIf* n, Environment* env, bool taken) {
  if (taken) return runBlock(n->body, env);
  if (!n->alt) return Value();
  if (n->alt->kind == IK::kBlock) return runBlock(static_cast<const IBlock*>(n->alt), env);
  return Eval(n->alt, env);
}

Value If(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIf*>(node);
  Value c = Eval(n->cond, env);
  if (IsError(c)) return c;
  return ifBranch(n, env, TruthyNow(c));
}

Value IfCompare(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIf*>(node);
  bool taken;
  if (!quickCompare(n->cond, env, taken)) {
    Value c = Eval(n->cond, env);
    if (IsError(c)) return c;
    taken = TruthyNow(c);
  }
  return ifBranch(n, env, taken);
}

Value For(const INode* node, Environment* env) {
  const auto* n = static_cast<const IFor*>(node);
  if (n->loop.own()) {
    Ref<Environment> loop = Environment::NewScope(env, n->loop.layout);
    loop->AddLoopDepth(1);
    return runFor(n, loop.get());
  }
  HeldScope held(env, n->loop);
  if (!n->body || !n->body->scope.own())
    return n->compareElements ? runHeldFor<true>(n, env) : runHeldFor<false>(n, env);
  return runFor(n, env);
}

Value ForIn(const INode* node, Environment* env) {
  const auto* n = static_cast<const IForIn*>(node);
  Value it = Operand(n->iterable, env);
  if (IsError(it)) return it;
  it = Present(std::move(it));
  // A `continue` in the body is allowed by where it stands; the depth is raised for the scopes
  // made while the loop runs, which copy it.
  LoopDepthScope depth(env, n->raisesLoopDepth);
  std::optional<HeldScope> held;
  if (!n->pass.own()) held.emplace(env, n->pass);
  size_t names = n->names.size();
  Value result;
  if (const auto* a = it.as<value::Array>()) {
    if (names != 1 && names != 2) {
      return MakePlainError("array iteration supports 1 or 2 identifiers, got " +
                            std::to_string(names));
    }
    size_t count;
    {
      value::ReadAccess access(*a);
      count = a->Elements().size();
    }
    for (size_t i = 0; i < count; ++i) {
      Value element;
      {
        value::ReadAccess access(*a);
        if (i >= a->Elements().size()) break;  // another task made it shorter
        element = a->Elements()[i];
      }
      Value index = Value::Integer(static_cast<int64_t>(i));
      if (!forInPass(n, env, names == 2 ? &index : nullptr, element, result)) break;
    }
    return result;
  }
  if (const Map* m = AsMap(it)) {
    if (names != 1 && names != 2) {
      return MakePlainError("map iteration supports 1 or 2 identifiers, got " +
                            std::to_string(names));
    }
    // The keys as the loop starts; each pass reads its value when it begins, so a value changed
    // by an earlier pass is seen, and a key removed by then is passed over.
    for (const Value& k : m->Keys()) {
      Value v;
      if (!m->Get(k, v)) continue;
      bool go = names == 2 ? forInPass(n, env, &k, v, result) : forInPass(n, env, nullptr, k, result);
      if (!go) break;
    }
    return result;
  }
  return MakePlainError("for..in loop requires an array or map, got " + std::string(TypeName(it)));
}

Value Switch(const INode* node, Environment* env) {
  const auto* n = static_cast<const ISwitch*>(node);
  Value v = Operand(n->value, env);
  if (IsError(v)) return v;
  const IBlock* chosen = nullptr;
  for (const ISwitch::Case& c : n->cases) {
    for (const INode* e : c.values) {
      Value cv = Operand(e, env);
      if (IsError(cv)) return cv;
      if (IsEqual(v, cv)) {
        chosen = c.body;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) chosen = n->def;
  if (!chosen) return Value();
  Value r = runBlock(chosen, env);
  if (r.identical(kBreakSignal)) return Value();
  return r;
}

Value Break(const INode*, Environment*) { return kBreakSignal; }

Value Continue(const INode* node, Environment* env) {
  if (static_cast<const IContinue*>(node)->inLoop || env->LoopDepth() > 0) return kContinueSignal;
  return NewErrorWithStack(env, "'continue' not within a loop");
}

// The end of a return statement once its values are in: checks, the deferred calls of the
// function it leaves, then the values go to the call.
[[gnu::noinline]] Value returnSlow(Environment* env, Value result) {
  if (env->FrameCount() == 1) return NewErrorWithStack(env, "top-level return is not allowed");
  Environment* target = env->DeferTarget();
  if (target->HasPendingDefers()) {
    Value agg = SafeExecuteDeferredCalls(target);
    if (!agg.isNull()) {
      const auto* a = As<AggregatedDeferError>(agg, kKinds.aggregatedDeferError);
      return NewErrorWithStack(env, "return statement executed but " +
                                        std::to_string(a->Errors().size()) +
                                        " deferred calls failed: " + a->Error());
    }
  }
  CurrentReturn() = std::move(result);
  return kReturnSignal;
}

[[gnu::noinline]] Value returnMany(const IReturn* n, Environment* env) {
  std::vector<Value> values;
  for (const INode* e : n->values) {
    Value v = Operand(e, env);
    if (IsError(v)) return v;
    values.push_back(Present(std::move(v)));
  }
  return returnSlow(env, values.empty() ? Value() : Value(value::Tuple::Make(values)));
}

Value Return(const INode* node, Environment* env) {
  const auto* n = static_cast<const IReturn*>(node);
  if (n->values.size() != 1) [[unlikely]]
    return returnMany(n, env);
  Value v = Operand(n->values[0], env);
  if (IsError(v)) return v;
  if (env->FrameCount() == 1 || env->DeferTarget()->HasPendingDefers()) [[unlikely]]
    return returnSlow(env, Present(std::move(v)));
  CurrentReturn() = Present(std::move(v));
  return kReturnSignal;
}

Value IfReturn(const INode* node, Environment* env) {
  const auto* n = static_cast<const IIf*>(node);
  bool taken;
  if (!quickCompare(n->cond, env, taken)) {
    Value c = Eval(n->cond, env);
    if (IsError(c)) return c;
    taken = TruthyNow(c);
  }
  if (!taken) return Value();
  // The body's one statement, as If, runBlock and Return would run it; nothing in it can run
  // script code or see that its block is held.
  const auto* ret = static_cast<const IReturn*>(n->body->stmts[0]);
  const syntax::Position* saved = env->Position();
  env->SetPosition(&ret->position);
  Value v = Operand(ret->values[0], env);
  if (!IsError(v)) [[likely]] {
    if (env->FrameCount() != 1 && !env->DeferTarget()->HasPendingDefers()) [[likely]] {
      CurrentReturn() = Present(std::move(v));
      env->SetPosition(saved);
      return kReturnSignal;
    }
    v = returnSlow(env, Present(std::move(v)));
  }
  if (IsError(v)) NoteErrorPlace(v, ret->pos());
  env->SetPosition(saved);
  return v;
}

Value Print(const INode* node, Environment* env) {
  const auto* n = static_cast<const IPrint*>(node);
  env->Program().MarkUsed("fmt");
  // Each argument is written as soon as it is evaluated, so output that evaluating a later
  // argument makes comes after it. Text waits only while the next argument is a constant or a
  // name, whose evaluation writes nothing: a line of such arguments goes out in one write, so
  // tasks printing at once do not tear each other's lines apart.
  std::string out;
  for (size_t i = 0; i < n->args.size(); ++i) {
    const INode* arg = n->args[i];
    if (arg->ev != Ev::kLocal && arg->ev != Ev::kConstant && arg->ev != Ev::kIdent &&
        arg->ev != Ev::kPredeclared) {
      WriteOut(out);
      out.clear();
    }
    Value v = Operand(arg, env);
    if (IsError(v)) {
      WriteOut(out);
      return v;
    }
    if (i) out += ' ';
    InspectTo(v, out);
  }
  if (n->newline) out += '\n';
  WriteOut(out);
  return Value();
}

Value FuncDecl(const INode* node, Environment* env) {
  const auto* n = static_cast<const IFuncDecl*>(node);
  if (n->name == "main" && env->IsEntryScript()) {
    Value existing;
    if (env->GetHere(n->sym, existing) && AsFunction(existing)) {
      return NewErrorWithStack(
          env, "main function already declared - only one main function is allowed per main "
               "package");
    }
    if (n->hasParams) return NewErrorWithStack(env, "main function cannot have parameters");
    if (n->hasReturns) return NewErrorWithStack(env, "main function cannot have return values");
  }
  env->MarkCaptured();
  BindName(n->slot, n->sym, env, Value(value::MakeRef<Function>(n->info, Ref<Environment>(env))));
  return Value();
}

Value FuncLit(const INode* node, Environment* env) {
  env->MarkCaptured();
  return Value(
      value::MakeRef<Function>(static_cast<const IFuncLit*>(node)->info, Ref<Environment>(env)));
}

Value Defer(const INode* node, Environment* env) {
  const auto* n = static_cast<const IDefer*>(node);
  if (!n->call) {
    return NewErrorWithStack(env, "defer statement must contain a function call, got " + n->exprKind);
  }
  Value callee = Operand(n->call->callee, env);
  if (IsError(callee)) return callee;
  callee = Present(std::move(callee));
  if (!AsFunction(callee) && !AsBuiltin(callee)) {
    return NewErrorWithStack(env, "defer statement requires a callable function, got " +
                                      KindName(callee));
  }
  std::vector<Value> args;
  Value error;
  if (!EvalArguments(n->call->args, env, args, error)) return error;
  return PushDeferSafe(env->DeferTarget(), callee, std::move(args), &n->pos());
}

Value Unknown(const INode* node, Environment* env) {
  auto* u = static_cast<const IUnknown*>(node);
  return NewErrorWithStack(env, u->message.empty() ? "unknown node type: " + u->kindName
                                                   : u->message);
}

// ---- Simple expressions --------------------------------------------------------------------

Value Constant(const INode* node, Environment*) {
  return static_cast<const IConstant*>(node)->value;
}

Value Local(const INode* node, Environment* env) {
  const auto* id = static_cast<const IIdent*>(node);
  Value v;
  if (env->ReadSlot(id->lookup.first.slot, v) || ReadName(id->lookup, env, v)) [[likely]]
    return v;
  return NewErrorWithStack(env, "identifier not found: " + SymbolName(id->lookup.sym));
}

Value Ident(const INode* node, Environment* env) {
  const auto* id = static_cast<const IIdent*>(node);
  Value v;
  if (ReadName(id->lookup, env, v)) [[likely]]
    return v;
  return NewErrorWithStack(env, "identifier not found: " + SymbolName(id->lookup.sym));
}

Value Predeclared(const INode* node, Environment*) {
  return PredeclaredValue(static_cast<const IIdent*>(node)->lookup.sym);
}

Value Prefix(const INode* node, Environment* env) {
  const auto* e = static_cast<const IPrefix*>(node);
  Value r = Operand(e->right, env);
  if (IsError(r)) return r;
  return EvalPrefix(e->op, e->opText(), r);
}

Value Infix(const INode* node, Environment* env) {
  const auto* e = static_cast<const IInfix*>(node);
  Value l = Operand(e->left, env);
  if (IsError(l)) return l;
  Value r = Operand(e->right, env);
  if (IsError(r)) return r;
  return EvalInfix(e->op, e->opText(), l, r, env);
}

Value Index(const INode* node, Environment* env) {
  const auto* e = static_cast<const IIndex*>(node);
  // An element of a local array, on one thread, at an index whose evaluation cannot rebind the
  // array's name: read where the array stands.
  if (e->quiet && !value::ConcurrentUse()) {
    const Value& l = env->SlotRef(static_cast<const IIdent*>(e->left)->lookup.first.slot);
    if (!IsUnbound(l)) [[likely]] {
      Value i = Operand(e->index, env);
      if (IsError(i)) return i;
      if (const auto* a = l.as<value::Array>(); a && i.isInteger()) {
        const auto& elements = a->Elements();
        const uint64_t at = static_cast<uint64_t>(i.asInteger());
        if (at < elements.size()) [[likely]]
          return elements[at];
      }
      return EvalIndex(Present(Value(l)), Present(std::move(i)));
    }
  }
  Value l = Operand(e->left, env);
  if (IsError(l)) return l;
  Value i = Operand(e->index, env);
  if (IsError(i)) return i;
  return EvalIndex(Present(std::move(l)), Present(std::move(i)));
}

Value IndexLocal(const INode* node, Environment* env) {
  const auto* e = static_cast<const IIndex*>(node);
  if (!value::ConcurrentUse()) [[likely]] {
    if (const Value* v = ElementInPlace(e, env)) [[likely]] {
      env->SetPosition(&e->index->position);
      return *v;
    }
  }
  return Index(node, env);
}

Value Slice(const INode* node, Environment* env) {
  const auto* e = static_cast<const ISlice*>(node);
  Value l = Operand(e->left, env);
  if (IsError(l)) return l;
  Value s, t;
  if (e->start) {
    s = Operand(e->start, env);
    if (IsError(s)) return s;
  }
  if (e->end) {
    t = Operand(e->end, env);
    if (IsError(t)) return t;
  }
  bool hasStart = e->start && !IsMissing(s), hasEnd = e->end && !IsMissing(t);
  return EvalSlice(Present(std::move(l)), hasStart ? &s : nullptr, hasEnd ? &t : nullptr);
}

Value Program(const INode* node, Environment* env) {
  return EvalProgram(static_cast<const IProgram*>(node), env);
}

}  // namespace ev

Value EvalProgram(const IProgram* p, Environment* env) {
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "PROGRAM", "Program",
                  std::to_string(p->stmts.size()) + " statements");
  }
  if (p->program) {
    ProgramState& program = env->Program();
    if (auto err = program.mainValidator.ValidatePackage(*p->program,
                                                         std::string(env->ProgramFilename()))) {
      return MakePlainError(err->Message);
    }
  }
  Value result = kMissing;
  std::vector<Value> inits;
  bool importSeen = false;
  for (const INode* s : p->stmts) {
    result = Eval(s, env);
    if (IsError(result)) {
      NoteErrorPlace(result, s->pos());
      return result;
    }
    if (s->kind == IK::kImport) importSeen = true;
    if (result.is(value::ObjectKind::kTuple)) continue;
    if (importSeen && p->program) {
      for (const auto& stmt : p->program->Statements) ScanStatementForImportUsage(stmt.get(), env);
      if (p->source) MarkImportUsage(p->source->ImportUsage(), env);
      importSeen = false;
    }
    if (s->kind == IK::kFuncDecl && static_cast<const IFuncDecl*>(s)->name == "init") {
      Symbol init = static_cast<const IFuncDecl*>(s)->sym;
      Value fn;
      if (env->GetHere(init, fn) && AsFunction(fn)) {
        inits.push_back(std::move(fn));
        env->Delete(init);
      }
    }
  }
  for (const Value& fn : inits) {
    Value r = CallUserFunction(*AsFunction(fn), {}, env);
    if (IsError(r)) return r;
  }
  if (env->IsEntryScript()) {
    Value main;
    if (env->GetHere(Intern("main"), main) && AsFunction(main)) {
      Value r = CallUserFunction(*AsFunction(main), {}, env);
      if (IsError(r)) return r;
      if (!IsMissing(r) && !r.isNull()) result = std::move(r);
    }
  }
  CheckUnusedImports(env);
  if (trace::Enabled()) {
    trace::LogWithTimestamp("EVAL", "%s: %s = %v", "PROGRAM_RESULT",
                  IsMissing(result) ? std::string("NULL") : std::string(TypeName(result)),
                  IsMissing(result) ? std::string("nil result") : Inspect(result));
  }
  return result;
}

// ---- Public entry points -------------------------------------------------------------------

Value EvalProgram(const syntax::Program& program, Environment* env, BodySource* bodies) {
  return EvalProgram(Lower(program, bodies), env);
}

Value EvalNode(const syntax::Node* node, Environment* env) { return Eval(LowerNode(node), env); }

}  // namespace morvith::interp
