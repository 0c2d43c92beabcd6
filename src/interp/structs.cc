// Struct types and methods, struct and typed array literals, and member access with ".".
#include "interp/convert.h"
#include "interp/eval.h"
#include "interp/map.h"
#include "value/containers/wrappers.h"

namespace morvith::interp {

namespace {

// Only ASCII capitals count, so a name that starts with an underscore or an accented capital is
// unexported.
bool exportedName(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

// The root scope of the package under `alias` for a qualified name, or an error.
Value packageScope(Environment* env, const std::string& alias, const std::string& name,
                   Ref<Environment>& out) {
  if (!exportedName(name)) {
    return NewErrorWithStack(env, "cannot access unexported type " + name + " from module " + alias);
  }
  // A module found without a root scope is reported as unknown too, since there is no scope in
  // which to look the type up.
  if (!env->FindModule(alias, nullptr, &out) || !out) {
    return NewErrorWithStack(env, "unknown module: " + alias);
  }
  return Value();
}

// A result with no engine record reads as null whatever the name, so the unknown-field error comes
// only when a record exists. Errors is built as a new array at each read, so a script that changes
// it leaves the record as it was.
Value bulkResultField(const value::BulkResult& r, const std::string& name, Environment* env) {
  const value::containers::BulkResult* record = r.engine();
  if (!record) return Value();
  if (name == "SuccessCount") return Value::Integer(record->SuccessCount);
  if (name == "FailureCount") return Value::Integer(record->FailureCount);
  if (name == "Errors") {
    std::vector<Value> out;
    for (const std::string& e : record->Errors) out.push_back(value::MakeString(e));
    return value::MakeArray(std::move(out));
  }
  if (name == "SuccessItems" || name == "FailureItems") {
    const Ref<value::Array>& items = name == "SuccessItems" ? record->SuccessItems : record->FailureItems;
    // A list that was not set reads as an empty array rather than null.
    if (!items) return value::MakeArray({});
    return StdlibToEval(Value(items));
  }
  return NewErrorWithStack(env, "field " + name + " not found on BulkResult");
}

constexpr int64_t kMaxTypedArraySize = value::Array::kMaxRoom;

}  // namespace

namespace ev {

// Each run binds a new StructType. Methods are stored on the type object, so those set on an
// earlier type of the same name do not carry over.
Value TypeDecl(const INode* node, Environment* env) {
  const auto* n = static_cast<const ITypeDecl*>(node);
  if (!n->isStruct) return NewErrorWithStack(env, "unsupported type declaration: " + n->typeKind);
  BindName(n->slot, n->sym, env, Value(value::MakeRef<StructType>(n->name, n->fields)));
  return Value();
}

// The receiver type is looked up when the declaration runs, so the type must already be bound by
// then. The method goes onto the shared type object, not into the scope.
Value MethodDecl(const INode* node, Environment* env) {
  const auto* n = static_cast<const IMethodDecl*>(node);
  const MethodInfo* m = n->method;
  Value bound;
  if (!ReadName(n->receiverType, env, bound)) {
    return NewErrorWithStack(env, "unknown struct type: " + m->receiverType);
  }
  StructType* type = AsStructType(bound);
  if (!type) return NewErrorWithStack(env, m->receiverType + " is not a struct type");
  // The type now holds a reference to this scope that can outlive the call it belongs to, so the
  // scope must be marked as captured.
  env->MarkCaptured();
  type->SetMethod(m, Ref<Environment>(env));
  return Value();
}

// Works in two passes: the first evaluates the written fields in source order, the second lays the
// values out in declared order. A field that is not declared and a declared field that is not
// given are both errors; nothing is filled in by default.
Value StructLit(const INode* node, Environment* env) {
  const auto* n = static_cast<const IStructLit*>(node);
  Value bound;
  if (n->qualified) {
    Ref<Environment> pkg;
    if (Value e = packageScope(env, n->package, n->typeName, pkg); !e.isNull()) return e;
    if (!pkg->Get(n->typeSym, bound)) {
      return NewErrorWithStack(env, "unknown struct type: " + n->package + "." + n->typeName);
    }
    env->Program().MarkUsed(n->package);
  } else if (!ReadName(n->type, env, bound)) {
    return NewErrorWithStack(env, "unknown struct type: " + n->typeName);
  }
  StructType* type = AsStructType(bound);
  if (!type) return NewErrorWithStack(env, n->typeName + " is not a struct type");
  std::vector<value::StructField> given;
  for (const auto& [name, expr] : n->fields) {
    // Checked before the expression is evaluated, so a wrong field name has no side effects of its
    // own, though the fields before it have already run.
    if (!type->HasField(name)) {
      return NewErrorWithStack(env, "field " + name + " does not exist in struct " + type->Name());
    }
    Value v = Operand(expr, env);
    if (IsError(v)) return v;
    given.push_back(value::StructField{name, Present(std::move(v))});
  }
  // The fields in their declared order.
  std::vector<Value> values;
  values.reserve(type->Fields().size());
  for (const auto& [name, typeText] : type->Fields()) {
    // Searching from the end makes the last of several equal names win: with x given as 1 and then
    // as 2, x is 2, though both expressions have run.
    auto it = std::find_if(given.rbegin(), given.rend(),
                           [&](const value::StructField& f) { return f.name == name; });
    if (it == given.rend()) {
      return NewErrorWithStack(env, "missing field " + name + " in struct literal " + type->Name());
    }
    values.push_back(std::move(it->value));
  }
  return Value(value::MakeRef<Struct>(Ref<StructType>(type), std::move(values)));
}

Value TypedArrayLit(const INode* node, Environment* env) {
  const auto* n = static_cast<const ITypedArrayLit*>(node);
  // Without a written size, the length is the number of elements in the literal.
  int64_t size = static_cast<int64_t>(n->elems.size());
  if (n->size) {
    // The size is evaluated and checked before any element, so a bad size stops the literal before
    // the element expressions run.
    Value s = Eval(n->size, env);
    if (IsError(s)) return s;
    s = Present(std::move(s));
    if (!s.isInteger()) return NewErrorWithStack(env, "array size must be an integer, got " + KindName(s));
    size = s.asInteger();
    if (size < 0) return NewErrorWithStack(env, "array size cannot be negative: " + std::to_string(size));
    // A size that cannot be held is an error, not a failed allocation.
    if (size > kMaxTypedArraySize) {
      return NewErrorWithStack(env, "array size too large: " + std::to_string(size) +
                                        " exceeds the maximum of " +
                                        std::to_string(kMaxTypedArraySize));
    }
  }
  std::vector<Value> elements;
  Value error;
  if (!EvalArguments(n->elems, env, elements, error)) return error;
  if (static_cast<int64_t>(elements.size()) > size) {
    return NewErrorWithStack(env, "too many elements in array literal: got " +
                                      std::to_string(elements.size()) + ", expected " +
                                      std::to_string(size));
  }
  if (n->qualified) {
    Ref<Environment> pkg;
    if (Value e = packageScope(env, n->package, n->typeName, pkg); !e.isNull()) return e;
    Value bound;
    if (!pkg->Get(n->typeSym, bound)) {
      return NewErrorWithStack(env, "unknown type: " + n->package + "." + n->typeName);
    }
    env->Program().MarkUsed(n->package);
  }
  // Any other type name leaves the fill null, struct types included.
  Value fill;
  const std::string& t = n->typeName;
  if (t == "STRING") {
    fill = value::MakeString("");
  } else if (t == "BOOLEAN") {
    fill = value::FalseValue;
  } else if (t == "FLOAT64") {
    fill = Value::Float(0);
  } else if (t == "INTEGER") {
    fill = Value::Integer(0);
  }
  try {
    // The count was checked above, so this only grows the list: size 4 with elements 1 and 2 of
    // type INTEGER gives 1, 2, 0, 0.
    elements.resize(static_cast<size_t>(size), fill);
  } catch (const std::bad_alloc&) {
    // A size within the limit can still be more than memory allows; the script then gets an error
    // value instead of a C++ exception.
    return NewErrorWithStack(env, "array size too large: " + std::to_string(size));
  }
  return Value(value::MakeRef<TypedArray>(t, std::move(elements), size));
}

// `alias.name` when a scope has a module under the alias: true with the member (or the error)
// in `out`; false when no scope has one.
[[gnu::noinline]] bool moduleMember(const IDot* n, Environment* env, Value& out) {
  Value module;
  Ref<Environment> pkg;
  ImportInfo* import = nullptr;
  if (!env->FindModule(n->leftName, &module, &pkg, &import)) return false;
  // The import counts as used even when the member access below fails.
  if (import) import->Used.store(true, std::memory_order_relaxed);
  if (!n->rightIsIdent) {
    out = NewErrorWithStack(env, "invalid module member access: right side must be an identifier");
    return true;
  }
  const std::string& name = n->rightName;
  if (!exportedName(name)) {
    out = NewErrorWithStack(env, "cannot access unexported name " + name + " from module " +
                                     n->leftName);
    return true;
  }
  // The package scope comes first because the module made by LoadPackage holds functions only, in
  // their library form. Found here, a function is the script's own and is called without the
  // library conversions, and exported names that are not functions can be read at all.
  if (pkg && pkg->Get(Intern(name), out)) return true;
  if (const value::BuiltinFunction* fn = module.as<value::Module>()->Functions().Find(name)) {
    // The module is passed along because fn points into its function table.
    out = Value(value::MakeRef<Builtin>(fn, module));
    return true;
  }
  out = NewErrorWithStack(env, "name " + name + " not found in module " + n->leftName);
  return true;
}

// Dot when the field is not read in place: module members, a field found by name, fields of
// other values.
[[gnu::noinline]] Value dotSlow(const IDot* n, Environment* env) {
  // A module comes before a variable of the same name. When no scope has a module under the alias,
  // the name is read as an ordinary value below.
  if (n->leftSym != kNoSymbol && env->Program().MayHaveModule(n->leftSym)) [[unlikely]] {
    Value member;
    if (moduleMember(n, env, member)) return member;
  }
  // A field of a struct held by a local name: read without holding the struct.
  if (n->rightIsIdent && n->left) {
    // A miss here is not yet an error: control falls through to the general path, which evaluates
    // the left side and reports what is wrong.
    if (const Value* l = LocalInPlace(n->left, env)) {
      if (const Struct* s = AsStruct(*l)) {
        Value v;
        if (s->GetField(n->rightName, v, &n->fieldKey)) [[likely]]
          return v;
      }
    }
  }
  Value left = Operand(n->left, env);
  if (IsError(left)) return left;
  left = Present(std::move(left));
  if (!n->rightIsIdent) {
    return NewErrorWithStack(env, "invalid field access: right side must be an identifier");
  }
  const std::string& name = n->rightName;
  if (const Struct* s = AsStruct(left)) {
    Value v;
    if (s->GetField(name, v, &n->fieldKey)) [[likely]]
      return v;
    return NewErrorWithStack(env, "field " + name + " not found on struct " + s->TypeRecord().Name());
  }
  if (const Map* m = AsMap(left)) {
    Value v;
    // The outcome of the lookup is not checked, so a missing key reads as null, unlike a missing
    // struct field, which is an error.
    m->Get(value::MakeString(name), v);
    return v;
  }
  if (const auto* r = left.as<value::BulkResult>()) return bulkResultField(*r, name, env);
  return NewErrorWithStack(env, "cannot access field " + name + " on type " +
                                    std::string(TypeName(left)));
}

Value Dot(const INode* node, Environment* env) {
  const auto* n = static_cast<const IDot*>(node);
  // A field of a struct held by a local name, read in place through the site's field key while
  // only this thread runs script code (a module under the name would come first).
  const INode* left = n->left;
  if (left && left->ev == Ev::kLocal && !value::ConcurrentUse()) {
    // When nothing can be read in place, dotSlow starts again from the beginning; reading a local
    // has no side effects, so nothing is done twice.
    if (const Value* f = FieldInPlace(n, env)) [[likely]]
      return *f;
  }
  return dotSlow(n, env);
}

}  // namespace ev

}  // namespace morvith::interp
