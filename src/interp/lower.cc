// Turns syntax trees into the evaluator's records (ir.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "base/stack_guard.h"
#include "interp/body_source.h"
#include "interp/ir.h"
#include "interp/types.h"
#include "term/trace.h"

namespace morvith::interp {

namespace S = morvith::syntax;

namespace {

// Records are never freed, since functions made from them may run until the end. They are
// carved from large blocks (no allocation and no owner entry per record); the blocks stay
// listed here so that they remain reachable.
std::mutex& arenaMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
std::vector<void*>& arena() {
  static auto* blocks = new std::vector<void*>;
  return *blocks;
}

constexpr size_t kBlockSize = 256 * 1024;

class Lowerer {
 public:
  explicit Lowerer(BodySource* source = nullptr) : source_(source) {}

  template <class T, class Source>
  T* make(IK kind, const Source& src) {
    static_assert(sizeof(T) <= kBlockSize && alignof(T) <= alignof(std::max_align_t));
    return new (allocate(sizeof(T), alignof(T))) T(kind, src);
  }

  void commit() {
    std::lock_guard lock(arenaMu());
    arena().insert(arena().end(), blocks_.begin(), blocks_.end());
    blocks_.clear();
    for (auto& f : funcs_) funcs().push_back(std::move(f));
    for (auto& m : methods_) methods().push_back(std::move(m));
    for (auto& p : patterns_) patterns().push_back(std::move(p));
  }

  INode* node(const S::Node* n);
  INode* expr(const S::Expression* e) { return e ? node(e) : nullptr; }
  // The records of a list of expressions, as an array carved from the blocks.
  std::span<INode* const> list(const std::vector<std::unique_ptr<S::Expression>>& xs) {
    if (xs.empty()) return {};
    const size_t bytes = sizeof(INode*) * xs.size();
    // A list too long for a block gets an array of its own, kept like the blocks.
    void* memory = bytes <= kBlockSize / 4 ? allocate(bytes, alignof(INode*)) : ownArray(bytes);
    auto** items = static_cast<INode**>(memory);
    for (size_t i = 0; i < xs.size(); ++i) items[i] = expr(xs[i].get());
    return {items, xs.size()};
  }
  IBlock* block(const S::BlockStatement* b);
  // As block(), freeing each statement's tree as soon as its records are made.
  IBlock* blockFreeing(std::unique_ptr<S::BlockStatement> b);
  void decideElidable(IBlock* block);
  FuncInfo* function(const std::vector<S::Parameter>& params,
                     const std::vector<std::unique_ptr<S::TypeNode>>& returns,
                     const S::BlockStatement* body);
  IPattern* pattern(const S::Pattern* p);

 private:
  static std::vector<std::unique_ptr<FuncInfo>>& funcs() {
    static auto* v = new std::vector<std::unique_ptr<FuncInfo>>;
    return *v;
  }
  static std::vector<std::unique_ptr<MethodInfo>>& methods() {
    static auto* v = new std::vector<std::unique_ptr<MethodInfo>>;
    return *v;
  }
  static std::vector<std::unique_ptr<IPattern>>& patterns() {
    static auto* v = new std::vector<std::unique_ptr<IPattern>>;
    return *v;
  }

  INode* statement(const S::Node* n);
  INode* expression(const S::Node* n);
  std::vector<ParamInfo> params(const std::vector<S::Parameter>& ps);

 private:
  void* allocate(size_t size, size_t align) {
    size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    if (next_ == nullptr || skip + size > left_) {
      blocks_.push_back(::operator new(kBlockSize));
      next_ = static_cast<std::byte*>(blocks_.back());
      left_ = kBlockSize;
      skip = 0;
    }
    std::byte* p = next_ + skip;
    next_ = p + size;
    left_ -= skip + size;
    return p;
  }

  // One value per distinct string literal: a literal repeated in many places is one string.
  Value stringConstant(const std::string& text) {
    auto [it, added] = strings_.try_emplace(text);
    if (added) it->second = value::MakeString(text);
    return it->second;
  }

  BodySource* source_;         // reads the bodies the parser dropped
  std::unordered_map<std::string, Value> strings_;
  void* ownArray(size_t bytes) {
    blocks_.push_back(::operator new(bytes));
    return blocks_.back();
  }

  std::vector<void*> blocks_;  // handed to the arena by commit()
  std::byte* next_ = nullptr;
  size_t left_ = 0;

 public:
  std::vector<std::unique_ptr<FuncInfo>> funcs_;
  std::vector<std::unique_ptr<MethodInfo>> methods_;
  std::vector<std::unique_ptr<IPattern>> patterns_;
};

std::string kindText(const S::Node* n) {
  if (!n) return "<nil>";
  return "*ast." + std::string(S::NodeKindName(n->Kind()));
}

std::string typeText(const S::TypeNode* t) { return t ? t->String() : std::string(); }

// Whether a `defer` stands among a body's statements, its branches or its loop bodies (the
// tail-call facility leaves such functions alone).
bool containsDefer(const S::Node* n) {
  if (!n) return false;
  switch (n->Kind()) {
    case S::NodeKind::kDeferStatement:
      return true;
    case S::NodeKind::kBlockStatement:
      for (const auto& s : static_cast<const S::BlockStatement*>(n)->Statements)
        if (containsDefer(s.get())) return true;
      return false;
    case S::NodeKind::kIfStatement: {
      auto* i = static_cast<const S::IfStatement*>(n);
      return containsDefer(i->Body.get()) || containsDefer(i->Alternative.get());
    }
    case S::NodeKind::kForStatement:
      return containsDefer(static_cast<const S::ForStatement*>(n)->Body.get());
    case S::NodeKind::kForInStatement:
      return containsDefer(static_cast<const S::ForInStatement*>(n)->Body.get());
    case S::NodeKind::kSwitchStatement: {
      auto* s = static_cast<const S::SwitchStatement*>(n);
      for (const auto& c : s->Cases)
        if (c && containsDefer(c->Body.get())) return true;
      return containsDefer(s->Default.get());
    }
    default:
      return false;
  }
}

// Whether evaluating the node may give a tuple (several results of a call, or a value passed on
// as it is): only then can an assignment of it fail with a message that quotes its text.
bool mayGiveTuple(const INode* n) {
  if (!n) return false;
  switch (n->kind) {
    case IK::kConstant:
    case IK::kArray:
    case IK::kMap:
    case IK::kStructLit:
    case IK::kTypedArrayLit:
    case IK::kFuncLit:
    case IK::kIncrement:
      return false;
    case IK::kInfix: {
      BinOp op = static_cast<const IInfix*>(n)->op;
      return op == BinOp::kAnd || op == BinOp::kOr || op == BinOp::kOther;
    }
    case IK::kPrefix:
      return static_cast<const IPrefix*>(n)->op == UnOp::kOther;
    default:
      return true;
  }
}

const std::string* valueText(const INode* lowered, const S::Node* value) {
  if (!mayGiveTuple(lowered)) return nullptr;
  return new std::string(value ? value->String() : "<nil>");  // kept with the record
}

const std::string* nameOf(const S::Identifier* id) { return id ? &id->Value : &kNoName; }

template <class Record>
void setOperator(Record& out, std::string_view text) {
  out.opChars = text.data();
  out.opLength = static_cast<uint8_t>(std::min<size_t>(text.size(), UINT8_MAX));
}

// The operator's length and kind share the padding at the end of INode.
static_assert(sizeof(IInfix) == 40 && sizeof(IPrefix) == 32 && sizeof(IIdent) == 20);

// Whether anything under the node may call, make a function or task, defer, import or
// otherwise refer to the scope it runs in beyond its own evaluation.
bool reachesOut(const INode* n) {
  if (!n) return false;
  auto any = [](const std::vector<INode*>& v) {
    for (const INode* x : v)
      if (reachesOut(x)) return true;
    return false;
  };
  switch (n->kind) {
    case IK::kCall:
    case IK::kFuncLit:
    case IK::kFuncDecl:
    case IK::kDo:
    case IK::kDefer:
    case IK::kImport:
    case IK::kProgram:
    case IK::kUnknown:
    case IK::kStructLit:
    case IK::kTypedArrayLit:
      return true;
    case IK::kBlock:
      return any(static_cast<const IBlock*>(n)->stmts);
    case IK::kExprStmt:
      return reachesOut(static_cast<const IExprStmt*>(n)->expr);
    case IK::kVar:
    case IK::kConst:
      return reachesOut(static_cast<const IDecl*>(n)->value);
    case IK::kAssign:
      return reachesOut(static_cast<const IAssign*>(n)->value);
    case IK::kCompound:
      return reachesOut(static_cast<const ICompound*>(n)->value);
    case IK::kMultiAssign:
      return any(static_cast<const IMultiAssign*>(n)->values);
    case IK::kIndexAssign: {
      auto* a = static_cast<const IIndexAssign*>(n);
      return reachesOut(a->left) || reachesOut(a->index) || reachesOut(a->value);
    }
    case IK::kFieldAssign: {
      auto* a = static_cast<const IFieldAssign*>(n);
      return reachesOut(a->left) || reachesOut(a->value);
    }
    case IK::kIf: {
      auto* s = static_cast<const IIf*>(n);
      return reachesOut(s->cond) || reachesOut(s->body) || reachesOut(s->alt);
    }
    case IK::kFor: {
      auto* s = static_cast<const IFor*>(n);
      return reachesOut(s->init) || reachesOut(s->cond) || reachesOut(s->update) ||
             reachesOut(s->body);
    }
    case IK::kForIn: {
      auto* s = static_cast<const IForIn*>(n);
      return reachesOut(s->iterable) || reachesOut(s->body);
    }
    case IK::kSwitch: {
      auto* s = static_cast<const ISwitch*>(n);
      if (reachesOut(s->value) || reachesOut(s->def)) return true;
      for (const auto& c : s->cases)
        if (any(c.values) || reachesOut(c.body)) return true;
      return false;
    }
    case IK::kReturn:
      return any(static_cast<const IReturn*>(n)->values);
    case IK::kPrint:
      return any(static_cast<const IPrint*>(n)->args);
    case IK::kPrefix:
      return reachesOut(static_cast<const IPrefix*>(n)->right);
    case IK::kInfix: {
      auto* e = static_cast<const IInfix*>(n);
      return reachesOut(e->left) || reachesOut(e->right);
    }
    case IK::kDot:
      return reachesOut(static_cast<const IDot*>(n)->left);
    case IK::kIndex: {
      auto* e = static_cast<const IIndex*>(n);
      return reachesOut(e->left) || reachesOut(e->index);
    }
    case IK::kSlice: {
      auto* e = static_cast<const ISlice*>(n);
      return reachesOut(e->left) || reachesOut(e->start) || reachesOut(e->end);
    }
    case IK::kArray:
      return any(static_cast<const IArray*>(n)->elems);
    case IK::kMap:
      for (const auto& [k, v] : static_cast<const IMap*>(n)->pairs)
        if (reachesOut(k) || reachesOut(v)) return true;
      return false;
    case IK::kMatch: {
      auto* m = static_cast<const IMatch*>(n);
      if (reachesOut(m->value)) return true;
      for (const auto& arm : m->arms)
        if (reachesOut(arm.guard) || reachesOut(arm.body)) return true;
      return false;
    }
    default:
      return false;
  }
}

// Statements that may bind a name in the scope they run in.
bool binds(const INode* n) {
  switch (n->kind) {
    case IK::kVar:
    case IK::kConst:
    case IK::kAssign:
    case IK::kMultiAssign:
    case IK::kTypeDecl:
    case IK::kFuncDecl:
    case IK::kImport:
      return true;
    default:
      return false;
  }
}

IBlock* Lowerer::block(const S::BlockStatement* b) {
  if (!b) return nullptr;
  IBlock* out = make<IBlock>(IK::kBlock, b);
  out->stmts.reserve(b->Statements.size());
  for (const auto& s : b->Statements) out->stmts.push_back(node(s.get()));
  decideElidable(out);
  return out;
}

IBlock* Lowerer::blockFreeing(std::unique_ptr<S::BlockStatement> b) {
  IBlock* out = make<IBlock>(IK::kBlock, b.get());
  if (!b) return out;
  out->stmts.reserve(b->Statements.size());
  for (auto& s : b->Statements) {
    out->stmts.push_back(node(s.get()));
    s.reset();
  }
  decideElidable(out);
  return out;
}

void Lowerer::decideElidable(IBlock* out) {
  out->elidable = true;
  for (const INode* s : out->stmts) {
    if (!s || binds(s) || reachesOut(s)) {
      out->elidable = false;
      break;
    }
  }
}

std::vector<ParamInfo> Lowerer::params(const std::vector<S::Parameter>& ps) {
  std::vector<ParamInfo> out;
  for (const S::Parameter& p : ps) {
    ParamInfo info;
    info.name = p.Name ? p.Name->Value : std::string();
    info.sym = Intern(info.name);
    info.hasType = p.Type != nullptr;
    info.typeText = typeText(p.Type.get());
    info.def = expr(p.DefaultValue.get());
    if (info.hasType) {
      info.acceptsInteger = IsTypeCompatible(info.typeText, "INTEGER");
      info.acceptsFloat = IsTypeCompatible(info.typeText, "FLOAT64");
      info.acceptsString = IsTypeCompatible(info.typeText, "STRING");
      info.acceptsBoolean = IsTypeCompatible(info.typeText, "BOOLEAN");
    }
    out.push_back(std::move(info));
  }
  return out;
}

FuncInfo* Lowerer::function(const std::vector<S::Parameter>& ps,
                            const std::vector<std::unique_ptr<S::TypeNode>>& returns,
                            const S::BlockStatement* body) {
  auto fn = std::make_unique<FuncInfo>();
  fn->params = params(ps);
  for (const auto& r : returns)
    if (r) fn->returnTypes.push_back(r->String());
  fn->body.set(block(body), containsDefer(body));
  std::string printed = "function(";
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i) printed += ", ";
    printed += ps[i].String();
  }
  printed += ')';
  if (fn->returnTypes.size() == 1) {
    printed += ' ';
    printed += fn->returnTypes[0];
  } else if (fn->returnTypes.size() > 1) {
    printed += " (";
    for (size_t i = 0; i < fn->returnTypes.size(); ++i) {
      if (i) printed += ", ";
      printed += fn->returnTypes[i];
    }
    printed += ')';
  }
  printed += " {...}";
  fn->printed = std::move(printed);
  FuncInfo* raw = fn.get();
  funcs_.push_back(std::move(fn));
  return raw;
}

IPattern* Lowerer::pattern(const S::Pattern* p) {
  auto out = std::make_unique<IPattern>();
  IPattern* raw = out.get();
  patterns_.push_back(std::move(out));
  if (!p) return raw;
  switch (p->Kind()) {
    case S::NodeKind::kWildcardPattern:
      raw->kind = IPattern::kWildcard;
      break;
    case S::NodeKind::kIdentifierPattern:
      raw->kind = IPattern::kIdent;
      raw->sym = Intern(static_cast<const S::IdentifierPattern*>(p)->Name);
      break;
    case S::NodeKind::kLiteralPattern: {
      const S::Expression* v = static_cast<const S::LiteralPattern*>(p)->Value.get();
      raw->kind = IPattern::kLiteral;
      if (auto* i = S::As<S::IntegerLiteral>(v)) {
        raw->literal = Value::Integer(i->Value);
      } else if (auto* f = S::As<S::FloatLiteral>(v)) {
        raw->literal = Value::Float(f->Value);
      } else if (auto* s = S::As<S::StringLiteral>(v)) {
        raw->literal = value::MakeString(s->Value);
      } else if (auto* b = S::As<S::BooleanLiteral>(v)) {
        raw->literal = Value::Boolean(b->Value);
      } else {
        raw->kind = IPattern::kOther;
      }
      break;
    }
    case S::NodeKind::kTuplePattern:
    case S::NodeKind::kArrayPattern: {
      bool tuple = p->Kind() == S::NodeKind::kTuplePattern;
      raw->kind = tuple ? IPattern::kTuple : IPattern::kArray;
      const auto& elems = tuple ? static_cast<const S::TuplePattern*>(p)->Elements
                                : static_cast<const S::ArrayPattern*>(p)->Elements;
      for (const auto& e : elems) raw->elems.push_back(pattern(e.get()));
      break;
    }
    default:
      raw->kind = IPattern::kOther;
      break;
  }
  return raw;
}

INode* Lowerer::node(const S::Node* n) {
  if (!n) return nullptr;
  if (base::StackNearlyExhausted()) [[unlikely]] {
    IUnknown* out = make<IUnknown>(IK::kUnknown, n);
    out->message = "maximum recursion depth exceeded";
    return out;
  }
  if (n->IsStatement() || n->Kind() == S::NodeKind::kProgram) return statement(n);
  return expression(n);
}

INode* Lowerer::statement(const S::Node* n) {
  switch (n->Kind()) {
    case S::NodeKind::kProgram: {
      auto* p = static_cast<const S::Program*>(n);
      IProgram* out = make<IProgram>(IK::kProgram, n);
      out->program = p;
      out->source = source_;
      BodySource* program = source_;
      for (size_t i = 0; i < p->Statements.size(); ++i) {
        // Each file of a merged program has its own source.
        if (program != nullptr) source_ = program->ForStatement(i);
        out->stmts.push_back(node(p->Statements[i].get()));
      }
      source_ = program;
      return out;
    }
    case S::NodeKind::kBlockStatement:
      return block(static_cast<const S::BlockStatement*>(n));
    case S::NodeKind::kExpressionStatement: {
      IExprStmt* out = make<IExprStmt>(IK::kExprStmt, n);
      const S::Expression* e = static_cast<const S::ExpressionStatement*>(n)->Expr.get();
      out->expr = expr(e);
      if (term::trace::Enabled()) out->traceText = e ? e->String() : "<nil>";
      return out;
    }
    case S::NodeKind::kVarStatement:
    case S::NodeKind::kConstStatement: {
      bool isVar = n->Kind() == S::NodeKind::kVarStatement;
      IDecl* out = make<IDecl>(isVar ? IK::kVar : IK::kConst, n);
      const S::Identifier* name;
      const S::TypeNode* type;
      const S::Expression* value;
      if (isVar) {
        auto* v = static_cast<const S::VarStatement*>(n);
        name = v->Name.get(), type = v->Type.get(), value = v->Value.get();
      } else {
        auto* c = static_cast<const S::ConstStatement*>(n);
        name = c->Name.get(), type = c->Type.get(), value = c->Value.get();
      }
      out->name = nameOf(name);
      out->sym = Intern(*out->name);
      out->hasType = type != nullptr;
      out->typeText = typeText(type);
      out->value = expr(value);
      out->valueText = valueText(out->value, value);
      return out;
    }
    case S::NodeKind::kAssignStatement: {
      auto* a = static_cast<const S::AssignStatement*>(n);
      IAssign* out = make<IAssign>(IK::kAssign, n);
      out->name = nameOf(a->Name.get());
      out->sym = Intern(*out->name);
      out->discard = *out->name == "_";
      out->isShort = a->IsShort;
      out->value = expr(a->Value.get());
      out->valueText = valueText(out->value, a->Value.get());
      if (out->value && out->value->kind == IK::kCall) {
        auto* call = static_cast<const ICall*>(out->value);
        static const Symbol kAppend = Intern("append");
        out->appendsToSelf = !out->discard && call->callee && call->callee->kind == IK::kIdent &&
                             static_cast<const IIdent*>(call->callee)->sym == kAppend &&
                             call->args.size() >= 2 && call->args[0] &&
                             call->args[0]->kind == IK::kIdent &&
                             static_cast<const IIdent*>(call->args[0])->sym == out->sym;
      }
      return out;
    }
    case S::NodeKind::kCompoundAssignStatement: {
      auto* a = static_cast<const S::CompoundAssignStatement*>(n);
      ICompound* out = make<ICompound>(IK::kCompound, n);
      out->name = nameOf(a->Name.get());
      out->sym = Intern(*out->name);
      out->opText = a->Operator.substr(0, a->Operator.empty() ? 0 : a->Operator.size() - 1);
      out->op = BinOpOf(out->opText);
      out->value = expr(a->Value.get());
      return out;
    }
    case S::NodeKind::kMultipleAssignStatement: {
      auto* a = static_cast<const S::MultipleAssignStatement*>(n);
      IMultiAssign* out = make<IMultiAssign>(IK::kMultiAssign, n);
      for (const auto& id : a->Names) {
        std::string name = id ? id->Value : std::string();
        out->syms.push_back(name == "_" ? kNoSymbol : Intern(name));
      }
      for (const auto& v : a->Values) out->values.push_back(expr(v.get()));
      out->isShort = a->IsShort;
      out->isDeclaration = a->IsDeclaration;
      return out;
    }
    case S::NodeKind::kIndexAssignStatement: {
      auto* a = static_cast<const S::IndexAssignStatement*>(n);
      IIndexAssign* out = make<IIndexAssign>(IK::kIndexAssign, n);
      out->left = expr(a->Left.get());
      out->index = expr(a->Index.get());
      out->value = expr(a->Value.get());
      return out;
    }
    case S::NodeKind::kFieldAssignment: {
      auto* a = static_cast<const S::FieldAssignment*>(n);
      IFieldAssign* out = make<IFieldAssign>(IK::kFieldAssign, n);
      out->left = expr(a->Left.get());
      out->field = a->Field ? a->Field->Value : std::string();
      out->value = expr(a->Value.get());
      return out;
    }
    case S::NodeKind::kIfStatement: {
      auto* s = static_cast<const S::IfStatement*>(n);
      IIf* out = make<IIf>(IK::kIf, n);
      out->cond = expr(s->Condition.get());
      out->body = block(s->Body.get());
      out->alt = node(s->Alternative.get());
      return out;
    }
    case S::NodeKind::kForStatement: {
      auto* s = static_cast<const S::ForStatement*>(n);
      IFor* out = make<IFor>(IK::kFor, n);
      out->init = node(s->Init.get());
      out->cond = expr(s->Condition.get());
      out->update = node(s->Update.get());
      out->body = block(s->Body.get());
      return out;
    }
    case S::NodeKind::kWhileStatement: {
      auto* s = static_cast<const S::WhileStatement*>(n);
      IFor* out = make<IFor>(IK::kFor, n);
      out->cond = expr(s->Condition.get());
      out->body = block(s->Body.get());
      return out;
    }
    case S::NodeKind::kForInStatement: {
      auto* s = static_cast<const S::ForInStatement*>(n);
      IForIn* out = make<IForIn>(IK::kForIn, n);
      for (const std::string& name : s->Identifiers) out->names.push_back(Intern(name));
      out->iterable = expr(s->Iterable.get());
      out->body = block(s->Body.get());
      return out;
    }
    case S::NodeKind::kSwitchStatement: {
      auto* s = static_cast<const S::SwitchStatement*>(n);
      ISwitch* out = make<ISwitch>(IK::kSwitch, n);
      out->value = expr(s->Value.get());
      for (const auto& c : s->Cases) {
        ISwitch::Case lowered;
        if (c) {
          for (const auto& v : c->Values) lowered.values.push_back(expr(v.get()));
          lowered.body = block(c->Body.get());
        }
        out->cases.push_back(std::move(lowered));
      }
      out->def = block(s->Default.get());
      return out;
    }
    case S::NodeKind::kBreakStatement:
      return make<INode>(IK::kBreak, n);
    case S::NodeKind::kContinueStatement:
      return make<INode>(IK::kContinue, n);
    case S::NodeKind::kReturnStatement: {
      auto* s = static_cast<const S::ReturnStatement*>(n);
      IReturn* out = make<IReturn>(IK::kReturn, n);
      for (const auto& v : s->Values) out->values.push_back(expr(v.get()));
      return out;
    }
    case S::NodeKind::kDeferStatement: {
      auto* s = static_cast<const S::DeferStatement*>(n);
      IDefer* out = make<IDefer>(IK::kDefer, n);
      out->exprKind = kindText(s->Call.get());
      if (S::As<S::CallExpression>(s->Call.get())) out->call = static_cast<ICall*>(node(s->Call.get()));
      return out;
    }
    case S::NodeKind::kPrintStatement: {
      auto* s = static_cast<const S::PrintStatement*>(n);
      IPrint* out = make<IPrint>(IK::kPrint, n);
      out->newline = s->FunctionName == "Println";
      for (const auto& a : s->Arguments) out->args.push_back(expr(a.get()));
      return out;
    }
    case S::NodeKind::kImportStatement: {
      auto* s = static_cast<const S::ImportStatement*>(n);
      IImport* out = make<IImport>(IK::kImport, n);
      for (const auto& m : s->Modules) {
        if (!m) continue;
        IImport::Item item;
        item.path = m->Name ? m->Name->Value : std::string();
        item.alias = m->Alias ? m->Alias->Value : item.path;
        item.aliasSym = Intern(item.alias);
        item.pos = m->Name ? m->Name->Pos() : m->Pos;
        out->items.push_back(std::move(item));
      }
      return out;
    }
    case S::NodeKind::kTypeStatement: {
      auto* s = static_cast<const S::TypeStatement*>(n);
      ITypeDecl* out = make<ITypeDecl>(IK::kTypeDecl, n);
      out->name = s->Name ? s->Name->Value : std::string();
      out->sym = Intern(out->name);
      if (auto* st = S::As<S::StructType>(s->Type.get())) {
        out->isStruct = true;
        for (const auto& f : st->Fields) {
          if (!f) continue;
          std::string name = f->Name ? f->Name->Value : std::string();
          std::string type = typeText(f->Type.get());
          bool replaced = false;
          for (auto& existing : out->fields) {
            if (existing.first == name) {
              existing.second = type;
              replaced = true;
            }
          }
          if (!replaced) out->fields.emplace_back(std::move(name), std::move(type));
        }
      } else {
        out->typeKind = kindText(s->Type.get());
      }
      return out;
    }
    case S::NodeKind::kFunctionStatement: {
      auto* s = static_cast<const S::FunctionStatement*>(n);
      IFuncDecl* out = make<IFuncDecl>(IK::kFuncDecl, n);
      out->name = s->Name ? s->Name->Value : std::string();
      out->sym = Intern(out->name);
      out->fn = function(s->Parameters, s->ReturnTypes, s->Body.get());
      if (!s->Body && s->Deferred.offset >= 0 && source_) out->fn->body.setDropped(source_, s->Deferred);
      out->hasParams = !s->Parameters.empty();
      out->hasReturns = !s->ReturnTypes.empty();
      return out;
    }
    case S::NodeKind::kMethodStatement: {
      auto* s = static_cast<const S::MethodStatement*>(n);
      IMethodDecl* out = make<IMethodDecl>(IK::kMethodDecl, n);
      auto m = std::make_unique<MethodInfo>();
      m->name = s->Name ? s->Name->Value : std::string();
      if (s->Receiver) {
        m->receiverSym = Intern(s->Receiver->Name ? s->Receiver->Name->Value : std::string());
        m->receiverType = typeText(s->Receiver->Type.get());
      }
      out->receiverTypeSym = Intern(m->receiverType);
      m->params = params(s->Parameters);
      for (const auto& r : s->ReturnTypes)
        if (r) m->returnTypes.push_back(r->String());
      m->body.set(block(s->Body.get()), containsDefer(s->Body.get()));
      if (!s->Body && s->Deferred.offset >= 0 && source_) m->body.setDropped(source_, s->Deferred);
      out->method = m.get();
      methods_.push_back(std::move(m));
      return out;
    }
    default: {
      IUnknown* out = make<IUnknown>(IK::kUnknown, n);
      out->kindName = kindText(n);
      return out;
    }
  }
}

INode* Lowerer::expression(const S::Node* n) {
  switch (n->Kind()) {
    case S::NodeKind::kIntegerLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->value = Value::Integer(static_cast<const S::IntegerLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kFloatLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->value = Value::Float(static_cast<const S::FloatLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kStringLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->value = stringConstant(static_cast<const S::StringLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kBooleanLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->value = Value::Boolean(static_cast<const S::BooleanLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kNoneLiteral:
      return make<IConstant>(IK::kConstant, n);
    case S::NodeKind::kIdentifier: {
      IIdent* out = make<IIdent>(IK::kIdent, n);
      out->sym = Intern(static_cast<const S::Identifier*>(n)->Value);
      return out;
    }
    case S::NodeKind::kPrefixExpression: {
      auto* e = static_cast<const S::PrefixExpression*>(n);
      IPrefix* out = make<IPrefix>(IK::kPrefix, n);
      setOperator(*out, e->Operator);
      out->op = e->Operator == "not" || e->Operator == "!" ? UnOp::kNot
                : e->Operator == "-"                        ? UnOp::kNeg
                : e->Operator == "~"                        ? UnOp::kBitNot
                                                            : UnOp::kOther;
      out->right = expr(e->Right.get());
      return out;
    }
    case S::NodeKind::kInfixExpression: {
      auto* e = static_cast<const S::InfixExpression*>(n);
      if (e->Operator == ".") {
        IDot* out = make<IDot>(IK::kDot, n);
        out->left = expr(e->Left.get());
        if (auto* id = S::As<S::Identifier>(e->Left.get())) {
          out->leftSym = Intern(id->Value);
          out->leftName = id->Value;
        }
        if (auto* id = S::As<S::Identifier>(e->Right.get())) {
          out->rightIsIdent = true;
          out->rightName = id->Value;
        }
        return out;
      }
      IInfix* out = make<IInfix>(IK::kInfix, n);
      setOperator(*out, e->Operator);
      out->op = BinOpOf(e->Operator);
      out->left = expr(e->Left.get());
      out->right = expr(e->Right.get());
      return out;
    }
    case S::NodeKind::kCallExpression: {
      auto* e = static_cast<const S::CallExpression*>(n);
      ICall* out = make<ICall>(IK::kCall, n);
      out->callee = expr(e->Function.get());
      if (out->callee && out->callee->kind == IK::kDot) out->dot = static_cast<IDot*>(out->callee);
      out->args = list(e->Arguments);
      return out;
    }
    case S::NodeKind::kIndexExpression: {
      auto* e = static_cast<const S::IndexExpression*>(n);
      IIndex* out = make<IIndex>(IK::kIndex, n);
      out->left = expr(e->Left.get());
      out->index = expr(e->Index.get());
      return out;
    }
    case S::NodeKind::kSliceExpression: {
      auto* e = static_cast<const S::SliceExpression*>(n);
      ISlice* out = make<ISlice>(IK::kSlice, n);
      out->left = expr(e->Left.get());
      out->start = expr(e->Start.get());
      out->end = expr(e->End.get());
      return out;
    }
    case S::NodeKind::kArrayLiteral: {
      auto* e = static_cast<const S::ArrayLiteral*>(n);
      IArray* out = make<IArray>(IK::kArray, n);
      for (const auto& x : e->Elements) out->elems.push_back(expr(x.get()));
      return out;
    }
    case S::NodeKind::kMapLiteral: {
      auto* e = static_cast<const S::MapLiteral*>(n);
      IMap* out = make<IMap>(IK::kMap, n);
      for (const auto& [k, v] : e->Pairs) out->pairs.emplace_back(expr(k.get()), expr(v.get()));
      return out;
    }
    case S::NodeKind::kStructLiteral: {
      auto* e = static_cast<const S::StructLiteral*>(n);
      IStructLit* out = make<IStructLit>(IK::kStructLit, n);
      out->qualified = e->Package != nullptr;
      out->package = e->Package ? e->Package->Value : std::string();
      out->typeName = e->Type ? e->Type->Value : std::string();
      out->typeSym = Intern(out->typeName);
      for (const auto& [name, v] : e->Fields) out->fields.emplace_back(name, expr(v.get()));
      return out;
    }
    case S::NodeKind::kTypedArrayLiteral: {
      auto* e = static_cast<const S::TypedArrayLiteral*>(n);
      ITypedArrayLit* out = make<ITypedArrayLit>(IK::kTypedArrayLit, n);
      out->qualified = e->Package != nullptr;
      out->package = e->Package ? e->Package->Value : std::string();
      out->typeName = e->Type ? e->Type->Value : std::string();
      out->typeSym = Intern(out->typeName);
      out->size = expr(e->Size.get());
      for (const auto& x : e->Elements) out->elems.push_back(expr(x.get()));
      return out;
    }
    case S::NodeKind::kAnonymousFunction: {
      auto* e = static_cast<const S::AnonymousFunction*>(n);
      IFuncLit* out = make<IFuncLit>(IK::kFuncLit, n);
      out->fn = function(e->Parameters, e->ReturnTypes, e->Body.get());
      return out;
    }
    case S::NodeKind::kArrowFunction: {
      auto* e = static_cast<const S::ArrowFunction*>(n);
      IFuncLit* out = make<IFuncLit>(IK::kFuncLit, n);
      auto fn = std::make_unique<FuncInfo>();
      std::string printed = "function(";
      for (size_t i = 0; i < e->Parameters.size(); ++i) {
        ParamInfo p;
        p.name = e->Parameters[i] ? e->Parameters[i]->Value : std::string();
        p.sym = Intern(p.name);
        if (i) printed += ", ";
        printed += p.name;
        fn->params.push_back(std::move(p));
      }
      printed += ") {...}";
      fn->printed = std::move(printed);
      if (e->BlockBody) {
        fn->body.set(block(e->BlockBody.get()), containsDefer(e->BlockBody.get()));
      } else {
        // `x => expr` is a block holding `return expr`.
        IBlock* body = make<IBlock>(IK::kBlock, n);
        if (e->Body) {
          IReturn* ret = make<IReturn>(IK::kReturn, e->Body.get());
          ret->values.push_back(expr(e->Body.get()));
          body->stmts.push_back(ret);
        }
        fn->body.set(body, false);
      }
      out->fn = fn.get();
      funcs_.push_back(std::move(fn));
      return out;
    }
    case S::NodeKind::kIncrementExpression: {
      auto* e = static_cast<const S::IncrementExpression*>(n);
      IIncrement* out = make<IIncrement>(IK::kIncrement, n);
      if (auto* id = S::As<S::Identifier>(e->Operand.get())) {
        out->isIdent = true;
        out->sym = Intern(id->Value);
      }
      out->isPrefix = e->IsPrefix;
      out->isIncrement = e->IsIncrement;
      return out;
    }
    case S::NodeKind::kMatchExpression: {
      auto* e = static_cast<const S::MatchExpression*>(n);
      IMatch* out = make<IMatch>(IK::kMatch, n);
      out->value = expr(e->Value.get());
      for (const auto& arm : e->Arms) {
        if (!arm) continue;
        IMatch::Arm a;
        a.pattern = pattern(arm->Pat.get());
        a.guard = expr(arm->Guard.get());
        a.body = expr(arm->Body.get());
        out->arms.push_back(a);
      }
      return out;
    }
    case S::NodeKind::kDoExpression: {
      IDo* out = make<IDo>(IK::kDo, n);
      out->call = expr(static_cast<const S::DoExpression*>(n)->Call.get());
      return out;
    }
    default: {
      IUnknown* out = make<IUnknown>(IK::kUnknown, n);
      out->kindName = kindText(n);
      return out;
    }
  }
}

}  // namespace

bool ParamInfo::Accepts(const Value& v) const {
  if (!hasType) return true;
  switch (v.tag()) {
    case Value::Tag::kInteger:
      return acceptsInteger;
    case Value::Tag::kFloat:
      return acceptsFloat;
    case Value::Tag::kBoolean:
      return acceptsBoolean;
    default:
      if (v.isString()) return acceptsString;
      return IsTypeCompatible(typeText, TypeName(v));
  }
}

BinOp BinOpOf(std::string_view t) {
  static const std::pair<std::string_view, BinOp> kOps[] = {
      {"+", BinOp::kAdd},      {"-", BinOp::kSub},       {"*", BinOp::kMul},
      {"/", BinOp::kDiv},      {"%", BinOp::kMod},       {"**", BinOp::kPow},
      {"</", BinOp::kFloorDiv}, {"&", BinOp::kBitAnd},   {"|", BinOp::kBitOr},
      {"^", BinOp::kBitXor},   {"<<", BinOp::kShl},      {">>", BinOp::kShr},
      {"==", BinOp::kEq},      {"!=", BinOp::kNe},       {"<", BinOp::kLt},
      {">", BinOp::kGt},       {"<=", BinOp::kLe},       {">=", BinOp::kGe},
      {"and", BinOp::kAnd},    {"or", BinOp::kOr},       {"&&", BinOp::kAnd},
      {"||", BinOp::kOr},
  };
  for (const auto& [text, op] : kOps)
    if (text == t) return op;
  return BinOp::kOther;
}

IProgram* Lower(const syntax::Program& program, BodySource* source) {
  Lowerer l(source);
  INode* out = l.node(&program);
  l.commit();
  return static_cast<IProgram*>(out);
}

INode* LowerNode(const syntax::Node* node) {
  Lowerer l;
  INode* out = l.node(node);
  l.commit();
  return out;
}

const IBlock* BodySlot::prepareDropped() const {
  // Reading and lowering recurse as deep as the body nests: a call made deep in a recursion,
  // or on a task's smaller stack, does it on a stack of its own.
  constexpr uintptr_t kEnoughStack = 16 * 1024 * 1024;
  if (base::StackHeadroom() < kEnoughStack) {
    const IBlock* out = nullptr;
    base::RunWithLargeStack([&] {
      out = prepareDroppedHere();
      return 0;
    });
    return out;
  }
  return prepareDroppedHere();
}

const IBlock* BodySlot::prepareDroppedHere() const {
  std::lock_guard lock(source_->mutex());
  if (const IBlock* done = block_.load(std::memory_order_acquire)) return done;
  const IBlock* out;
  bool hasDefer = false;
  if (const BodySource::Prepared* prepared = source_->Find(start_)) {
    out = prepared->block;
    hasDefer = prepared->hasDefer;
  } else if (BodySource::IsLong(start_)) {
    S::BodyStream body(source_->parser(), start_);
    out = LowerStatements([&body] { return body.Next(); }, source_->BracePosition(start_),
                          hasDefer);
  } else {
    std::unique_ptr<S::BlockStatement> tree = source_->Take(start_);
    hasDefer = containsDefer(tree.get());
    Lowerer l;
    out = l.blockFreeing(std::move(tree));  // the records need nothing of the tree
    l.commit();
  }
  hasDefer_ = hasDefer;
  block_.store(out, std::memory_order_release);
  return out;
}

IBlock* LowerStatements(const std::function<std::unique_ptr<syntax::Statement>()>& next,
                        const syntax::Position& brace, bool& hasDefer) {
  Lowerer l;
  IBlock* out = l.make<IBlock>(IK::kBlock, brace);
  hasDefer = false;
  while (std::unique_ptr<syntax::Statement> statement = next()) {
    hasDefer = hasDefer || containsDefer(statement.get());
    out->stmts.push_back(l.node(statement.get()));
  }
  out->stmts.shrink_to_fit();
  l.decideElidable(out);
  l.commit();
  return out;
}

const syntax::Program* Keep(std::unique_ptr<syntax::Program> program) {
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<syntax::Program>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(program));
  return kept->back().get();
}

}  // namespace morvith::interp
