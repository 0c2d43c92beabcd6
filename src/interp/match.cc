// Match expressions: arms tried in order, patterns binding names for the guard and the body.
#include "interp/eval.h"
#include "interp/types.h"

namespace morvith::interp {

namespace {

using Bindings = std::vector<std::pair<Symbol, Value>>;

void bind(Bindings& b, Symbol s, const Value& v) {
  for (auto& [name, value] : b) {
    if (name == s) {
      value = v;
      return;
    }
  }
  b.emplace_back(s, v);
}

bool matches(const Value& v, const IPattern* p, Bindings& b) {
  if (!p) return false;
  switch (p->kind) {
    case IPattern::kWildcard:
      return true;
    case IPattern::kIdent:
      bind(b, p->sym, v);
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

Ref<Environment> scopeWith(Environment* env, const Bindings& b) {
  Ref<Environment> scope = Environment::NewEnclosed(env);
  for (const auto& [name, value] : b) scope->Set(name, value);
  return scope;
}

}  // namespace

Value EvalMatch(const IMatch* n, Environment* env) {
  Value v = Eval(n->value, env);
  if (IsError(v)) return v;
  v = Present(std::move(v));
  for (const IMatch::Arm& arm : n->arms) {
    Bindings b;
    if (!matches(v, arm.pattern, b)) continue;
    if (arm.guard) {
      Ref<Environment> guardScope = scopeWith(env, b);
      Value g = Eval(arm.guard, guardScope.get());
      if (IsError(g)) return g;
      if (!Truthy(g)) continue;
    }
    Ref<Environment> bodyScope = scopeWith(env, b);
    return Eval(arm.body, bodyScope.get());
  }
  return NewErrorWithStack(env, "no pattern matched in match expression");
}

}  // namespace morvith::interp
