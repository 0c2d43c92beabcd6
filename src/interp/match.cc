// Match expressions: arms tried in order, patterns binding names for the guard and the body.
#include "interp/eval.h"
#include "interp/types.h"

namespace morvith::interp {

namespace {

struct Bound {
  const IPattern* pattern;
  Value value;
};
using Bindings = std::vector<Bound>;

// A name used twice in one pattern keeps a single binding with the later value: matching (x, x)
// against (1, 2) leaves x as 2, without asking for the two to be equal.
void bind(Bindings& b, const IPattern* p, const Value& v) {
  for (Bound& e : b) {
    if (e.pattern->sym == p->sym) {
      e.value = v;
      return;
    }
  }
  b.push_back(Bound{p, v});
}

// Bindings made before a later element fails stay in b, so the caller must throw b away when this
// returns false.
bool matches(const Value& v, const IPattern* p, Bindings& b) {
  if (!p) return false;
  switch (p->kind) {
    case IPattern::kWildcard:
      return true;
    case IPattern::kIdent:
      bind(b, p, v);
      return true;
    case IPattern::kLiteral:
      return IsEqual(v, p->literal);
    case IPattern::kTuple:
    case IPattern::kArray: {
      std::vector<Value> elements;
      if (p->kind == IPattern::kTuple) {
        const auto* t = v.as<value::Tuple>();
        if (!t) return false;
        elements.assign(t->Elements().begin(), t->Elements().end());
      } else {
        const auto* a = v.as<value::Array>();
        if (!a) return false;
        value::ReadAccess access(*a);
        // Copied under the lock, so nested patterns are matched without holding it.
        elements = a->Elements();
      }
      if (elements.size() != p->elems.size()) return false;
      for (size_t i = 0; i < elements.size(); ++i)
        if (!matches(elements[i], p->elems[i], b)) return false;
      return true;
    }
    default:
      return false;
  }
}

// Evaluates `expr` in a new scope of the arm binding the pattern's names.
Value inArmScope(const IMatch::Arm& arm, const Bindings& b, const INode* expr, Environment* env) {
  auto bindAll = [&](Environment* scope) {
    for (const Bound& e : b) BindName(e.pattern->slot, e.pattern->sym, scope, e.value);
  };
  if (arm.scope.own()) {
    Ref<Environment> scope = Environment::NewScope(env, arm.scope.layout);
    bindAll(scope.get());
    return Eval(expr, scope.get());
  }
  // An arm without a scope of its own has its names bound in env itself, while held is alive.
  HeldScope held(env, arm.scope);
  bindAll(env);
  return Eval(expr, env);
}

}  // namespace

Value ev::Match(const INode* node, Environment* env) {
  const auto* n = static_cast<const IMatch*>(node);
  Value v = Eval(n->value, env);
  if (IsError(v)) return v;
  v = Present(std::move(v));
  for (const IMatch::Arm& arm : n->arms) {
    Bindings b;
    if (!matches(v, arm.pattern, b)) continue;
    if (arm.guard) {
      // Guard and body each go through inArmScope, so the names are bound once for each. An error
      // in the guard ends the whole match, while a falsy guard only moves on to the next arm.
      Value g = inArmScope(arm, b, arm.guard, env);
      if (IsError(g)) return g;
      if (!Truthy(g)) continue;
    }
    return inArmScope(arm, b, arm.body, env);
  }
  return NewErrorWithStack(env, "no pattern matched in match expression");
}

}  // namespace morvith::interp
