// Turns syntax trees into the evaluator's records (ir.h).
//
// A unit of code (a function's body, or one top-level statement) is prepared in two steps. The
// first makes the records and, for every scope, notes the names it may bind, the scopes nested
// in it and whether something in it may keep it (a function, method or task made there, an
// import). The second decides which scopes get an object of their own, gives every name its
// slot, and fills in what the records need: the candidate lists of names, the slots of
// bindings, how each block's scope lives, and the evaluation functions that depend on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "base/stack_guard.h"
#include "interp/body_source.h"
#include "interp/environment.h"
#include "interp/eval.h"
#include "interp/ir.h"
#include "interp/map.h"
#include "interp/types.h"
#include "term/trace.h"
#include "value/operators.h"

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

// A scope while its unit is prepared.
struct SScope {
  SScope* parent = nullptr;
  // Binds by name: a top level, the call scope of a body read one statement at a time, and the
  // caller's scope that default values are evaluated in. Such a scope records nothing.
  bool dynamic = false;
  bool unitRoot = false;   // a call scope: has an object of its own
  bool forceOwn = false;   // has one for another reason (its parent binds by name, a task)
  bool captures = false;   // something made directly in it may keep it
  std::vector<Symbol> binds;       // names it may bind, in order
  std::vector<SScope*> children;   // scopes nested in it within its unit
  // Decided by the second step.
  bool own = false;
  bool decided = false;
  ScopeLayout* layout = nullptr;   // the layout of its object (own) or its host's
  uint32_t begin = 0, end = 0;     // its own names' slots in that layout

  // Names that statements already made in it bind for sure (in it, or in a scope around it
  // that held the name already): later code here and in nested scopes finds them bound.
  std::vector<Symbol> surely;

  // A scope that binds by name has no slots: what its code binds is found when it runs.
  void bind(Symbol s) {
    if (dynamic) return;
    if (std::find(binds.begin(), binds.end(), s) == binds.end()) binds.push_back(s);
    if (std::find(surely.begin(), surely.end(), s) == surely.end()) surely.push_back(s);
  }
  // Whether the name is bound for sure wherever code made now in this scope runs.
  bool surelyBound(Symbol s) const {
    for (const SScope* sc = this; sc && !sc->dynamic; sc = sc->parent) {
      if (std::find(sc->surely.begin(), sc->surely.end(), s) != sc->surely.end()) return true;
    }
    return false;
  }
  // An assignment made now: it binds here only when no scope around binds the name for sure
  // (a builtin's name is always bound here: only the innermost scope's own binding counts).
  void assigns(Symbol s) {
    if (IsPredeclared(s) || !surelyBound(s)) bind(s);
  }
  int64_t slotOf(Symbol s) const {
    for (uint32_t i = begin; i < end; ++i)
      if (layout->names[i] == s) return i;
    return -1;
  }
};

// A scope that binds by name and has nothing around it that the records need to know: a top
// level, or the call scope of a body read one statement at a time. Each lowering has its own
// (nothing is written to a scope of another lowering, which may run at once on another task).
SScope byName() {
  SScope s;
  s.dynamic = true;
  s.own = true;
  s.decided = true;
  return s;
}

// How a record's name finds its bindings.
enum class Need : uint8_t {
  kRead,    // a use of the name
  kUpdate,  // an assignment: the first candidate is the scope it runs in
};

class Lowerer {
 public:
  explicit Lowerer(BodySource* source = nullptr) : source_(source) {}
  Lowerer(const Lowerer&) = delete;
  Lowerer& operator=(const Lowerer&) = delete;

  // The top level this lowering's code runs in: bindings by name.
  SScope* topLevel() { return &top_; }

  template <class T, class Source>
  T* make(IK kind, const Source& src) {
    static_assert(sizeof(T) <= kBlockSize && alignof(T) <= alignof(std::max_align_t));
    return new (allocate(sizeof(T), alignof(T))) T(kind, src);
  }

  void commit() {
    resolve();
    std::lock_guard lock(arenaMu());
    arena().insert(arena().end(), blocks_.begin(), blocks_.end());
    blocks_.clear();
    for (auto& f : funcs_) funcs().push_back(std::move(f));
    for (auto& m : methods_) methods().push_back(std::move(m));
    for (auto& p : patterns_) patterns().push_back(std::move(p));
    for (auto& c : codes_) codes().push_back(std::move(c));
    for (auto& l : layouts_) layouts().push_back(std::move(l));
    funcs_.clear();
    methods_.clear();
    patterns_.clear();
    codes_.clear();
    layouts_.clear();
  }

  // The second step for everything made so far (see the top of this file).
  void resolve();

  INode* node(const S::Node* n, SScope* sc);
  INode* expr(const S::Expression* e, SScope* sc) { return e ? node(e, sc) : nullptr; }
  // The records of a list of expressions, as an array carved from the blocks.
  std::span<INode* const> list(const std::vector<std::unique_ptr<S::Expression>>& xs, SScope* sc) {
    if (xs.empty()) return {};
    const size_t bytes = sizeof(INode*) * xs.size();
    // A list too long for a block gets an array of its own, kept like the blocks.
    void* memory = bytes <= kBlockSize / 4 ? allocate(bytes, alignof(INode*)) : ownArray(bytes);
    auto** items = static_cast<INode**>(memory);
    for (size_t i = 0; i < xs.size(); ++i) items[i] = expr(xs[i].get(), sc);
    return {items, xs.size()};
  }
  // A block in a scope of its own nested in `parent`.
  // `loopBody`: the body of a for or while loop, whose passes may keep some of its bindings (see
  // IBlock::kept).
  IBlock* block(const S::BlockStatement* b, SScope* parent, bool loopBody = false);
  uint32_t keptBindings(const IBlock* body, const SScope* sc, std::span<const size_t> lookupMarks,
                        std::span<const size_t> bindMarks) const;
  // A function's call scope, enclosed in `definition`: the receiver (methods), then the
  // parameters, then what the body binds.
  SScope* callScope(SScope* definition, Symbol receiver, const std::vector<ParamInfo>& params);
  // A body's code for a call scope; its statements are made by `statements` in `call`.
  BodyCode* bodyCode(SScope* call, Symbol receiver, const std::vector<ParamInfo>& params);
  IBlock* statementsIn(const S::BlockStatement* b, SScope* sc, const S::Node* pos);
  FuncInfo* function(const std::vector<S::Parameter>& params,
                     const std::vector<std::unique_ptr<S::TypeNode>>& returns,
                     const S::BlockStatement* body, SScope* definition);
  IPattern* pattern(const S::Pattern* p, SScope* arm);
  std::vector<ParamInfo> params(const std::vector<S::Parameter>& ps);
  SScope* child(SScope* parent, bool forceOwn = false) {
    SScope* s = newScope();
    s->parent = parent;
    s->forceOwn = forceOwn || parent->dynamic;
    if (!parent->dynamic) parent->children.push_back(s);
    roots_.push_back(s);  // resolved in creation order; children after their parents
    return s;
  }
  SScope* newScope() {
    scopes_.emplace_back();
    return &scopes_.back();
  }
  // Marks a place where something may keep the scope.
  static void captured(SScope* sc) {
    if (!sc->dynamic) sc->captures = true;  // one bound by name has an object of its own anyway
  }

  // Pending work of the second step.
  void needLookup(Lookup* out, SScope* sc, Symbol sym, Need need, INode* ident = nullptr) {
    out->sym = sym;
    lookups_.push_back(PendingLookup{out, sc, sym, need, ident});
  }
  void needSlot(uint32_t* out, SScope* sc, Symbol sym) {
    sc->bind(sym);
    slots_.push_back(PendingSlot{out, sc, sym});
  }
  void needScope(ScopeInfo* out, SScope* sc) { scopeInfos_.push_back(PendingScope{out, sc}); }

  std::vector<std::unique_ptr<FuncInfo>> funcs_;
  std::vector<std::unique_ptr<MethodInfo>> methods_;
  std::vector<std::unique_ptr<IPattern>> patterns_;
  std::vector<std::unique_ptr<BodyCode>> codes_;
  std::vector<std::unique_ptr<ScopeLayout>> layouts_;

 private:
  struct PendingLookup {
    Lookup* out;
    SScope* scope;
    Symbol sym;
    Need need;
    INode* ident;  // an identifier record whose evaluation function follows from the lookup
  };
  struct PendingSlot {
    uint32_t* out;
    SScope* scope;
    Symbol sym;
  };
  struct PendingScope {
    ScopeInfo* out;
    SScope* scope;
  };
  struct PendingBody {
    BodyCode* code;
    SScope* call;
    Symbol receiver;
    const std::vector<ParamInfo>* params;
  };
  struct PendingForIn {
    IForIn* record;
    SScope* site;
  };
  struct PendingDo {
    IDo* record;
    SScope* task;
  };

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
  static std::vector<std::unique_ptr<BodyCode>>& codes() {
    static auto* v = new std::vector<std::unique_ptr<BodyCode>>;
    return *v;
  }
  static std::vector<std::unique_ptr<ScopeLayout>>& layouts() {
    static auto* v = new std::vector<std::unique_ptr<ScopeLayout>>;
    return *v;
  }

  INode* statement(const S::Node* n, SScope* sc);
  INode* expression(const S::Node* n, SScope* sc);
  void decide(SScope* s);
  void place(SScope* s, ScopeLayout* layout, uint16_t depth);
  void settleShapes();
  Lookup lookupFor(SScope* site, Symbol sym, Need need);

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

  void* ownArray(size_t bytes) {
    blocks_.push_back(::operator new(bytes));
    return blocks_.back();
  }

  BodySource* source_;  // reads the bodies the parser dropped
  // Kept out of `scopes_`: a program's top-level statements are resolved one by one, and each
  // resolve frees the scopes made so far, while the next statement still runs in this one.
  SScope top_ = byName();
  int inLoop_ = 0;      // loop bodies around the record being made, within its function
  std::unordered_map<std::string, Value> strings_;
  std::vector<void*> blocks_;  // handed to the arena by commit()
  std::byte* next_ = nullptr;
  size_t left_ = 0;

  std::deque<SScope> scopes_;  // freed with the lowerer: the records keep what they need
  std::vector<SScope*> roots_;
  std::vector<PendingLookup> lookups_;
  std::vector<PendingSlot> slots_;
  std::vector<PendingScope> scopeInfos_;
  // Records whose shape is decided once their names are (see settleShapes).
  std::vector<INode*> shapes_;
  // Ifs without else, whose shape is decided once their blocks' scopes are (see resolve).
  std::vector<IIf*> ifs_;

 public:
  std::vector<PendingBody> bodies_;
  std::vector<PendingForIn> forIns_;
  std::vector<PendingDo> dos_;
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

// For `name = value`: the count of adds on the value's left spine when its leftmost operand is
// `name` itself and its right operands after the first are constants or other names (see
// IAssign::selfAdds); else 0.
uint8_t selfAdds(const INode* value, Symbol name) {
  uint8_t count = 0;
  const INode* n = value;
  const INode* outerRight = nullptr;  // the right operand of the add just outside `n`
  while (n && n->kind == IK::kInfix && static_cast<const IInfix*>(n)->op == BinOp::kAdd) {
    if (outerRight && outerRight->kind != IK::kConstant &&
        !(outerRight->kind == IK::kIdent &&
          static_cast<const IIdent*>(outerRight)->lookup.sym != name)) {
      return 0;
    }
    if (++count > IAssign::kMaxSelfAdds) return 0;
    outerRight = static_cast<const IInfix*>(n)->right;
    n = static_cast<const IInfix*>(n)->left;
  }
  bool leftmostIsName =
      n && n->kind == IK::kIdent && static_cast<const IIdent*>(n)->lookup.sym == name;
  return leftmostIsName ? count : 0;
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

// ---- The first step ------------------------------------------------------------------------

IBlock* Lowerer::block(const S::BlockStatement* b, SScope* parent, bool loopBody) {
  if (!b) return nullptr;
  SScope* sc = child(parent);
  IBlock* out = make<IBlock>(IK::kBlock, b);
  out->stmts.reserve(b->Statements.size());
  // Where each statement's lookups and names begin, for keptBindings.
  std::vector<size_t> lookupMarks, bindMarks;
  for (const auto& s : b->Statements) {
    lookupMarks.push_back(lookups_.size());
    bindMarks.push_back(sc->binds.size());
    out->stmts.push_back(node(s.get(), sc));
  }
  lookupMarks.push_back(lookups_.size());
  bindMarks.push_back(sc->binds.size());
  if (loopBody) out->kept = keptBindings(out, sc, lookupMarks, bindMarks);
  needScope(&out->scope, sc);
  out->ev = Ev::kBlock;
  return out;
}

uint32_t Lowerer::keptBindings(const IBlock* body, const SScope* sc,
                               std::span<const size_t> lookupMarks,
                               std::span<const size_t> bindMarks) const {
  uint32_t kept = 0;
  // The names in the order of their slots.
  for (size_t name = 0; name < sc->binds.size(); ++name) {
    const Symbol sym = sc->binds[name];
    // The statement that binds it first: a var declaration or an assignment to it.
    size_t at = 0;
    while (bindMarks[at + 1] <= name) ++at;
    const INode* binder = body->stmts[at];
    const Lookup* own = nullptr;
    if (binder->kind == IK::kAssign) {
      const auto* a = static_cast<const IAssign*>(binder);
      if (a->sym != sym || a->discard) break;
      own = &a->target;
    } else if (binder->kind == IK::kMultiAssign) {
      // `d, _ := math.Sqrt(d2)`: one of its names.
      const auto* m = static_cast<const IMultiAssign*>(binder);
      auto it = std::find(m->syms.begin(), m->syms.end(), sym);
      if (it == m->syms.end()) break;
      own = &m->targets[it - m->syms.begin()];
    } else if (binder->kind != IK::kVar || static_cast<const IDecl*>(binder)->sym != sym) {
      break;
    }
    // Nothing up to it (its value included) names it.
    bool named = false;
    for (size_t i = lookupMarks[0]; i < lookupMarks[at + 1] && !named; ++i) {
      named = lookups_[i].sym == sym && lookups_[i].out != own;
    }
    if (named) break;
    ++kept;
  }
  return kept;
}

IBlock* Lowerer::statementsIn(const S::BlockStatement* b, SScope* sc, const S::Node* pos) {
  IBlock* out = make<IBlock>(IK::kBlock, pos);
  if (b) {
    out->stmts.reserve(b->Statements.size());
    for (const auto& s : b->Statements) out->stmts.push_back(node(s.get(), sc));
  }
  out->ev = Ev::kStatements;
  return out;
}

std::vector<ParamInfo> Lowerer::params(const std::vector<S::Parameter>& ps) {
  std::vector<ParamInfo> out;
  // Default values are evaluated in the caller's scope, whatever it is: their names are found
  // by name there.
  SScope* caller = nullptr;
  for (const S::Parameter& p : ps) {
    ParamInfo info;
    info.name = p.Name ? p.Name->Value : std::string();
    info.sym = Intern(info.name);
    info.hasType = p.Type != nullptr;
    info.typeText = typeText(p.Type.get());
    if (p.DefaultValue) {
      if (!caller) {
        caller = newScope();
        *caller = byName();
      }
      info.def = expr(p.DefaultValue.get(), caller);
    }
    if (info.hasType) {
      info.acceptsInteger = IsTypeCompatible(info.typeText, "INTEGER");
      info.acceptsFloat = IsTypeCompatible(info.typeText, "FLOAT64");
      info.acceptsString = IsTypeCompatible(info.typeText, "STRING");
      info.acceptsBoolean = IsTypeCompatible(info.typeText, "BOOLEAN");
      info.acceptsArray = IsTypeCompatible(info.typeText, "ARRAY");
      info.acceptsMap = IsTypeCompatible(info.typeText, "MAP");
      info.acceptsStruct = IsTypeCompatible(info.typeText, "STRUCT");
      info.acceptsNull = IsTypeCompatible(info.typeText, "NULL");
    }
    out.push_back(std::move(info));
  }
  return out;
}

SScope* Lowerer::callScope(SScope* definition, Symbol receiver,
                           const std::vector<ParamInfo>& params) {
  SScope* call = newScope();
  call->parent = definition;
  call->unitRoot = true;
  roots_.push_back(call);
  if (receiver != kNoSymbol) call->bind(receiver);
  for (const ParamInfo& p : params) call->bind(p.sym);
  return call;
}

BodyCode* Lowerer::bodyCode(SScope* call, Symbol receiver, const std::vector<ParamInfo>& params) {
  codes_.push_back(std::make_unique<BodyCode>());
  BodyCode* code = codes_.back().get();
  bodies_.push_back(PendingBody{code, call, receiver, &params});
  return code;
}

FuncInfo* Lowerer::function(const std::vector<S::Parameter>& ps,
                            const std::vector<std::unique_ptr<S::TypeNode>>& returns,
                            const S::BlockStatement* body, SScope* definition) {
  auto fn = std::make_unique<FuncInfo>();
  fn->params = params(ps);
  for (const auto& r : returns)
    if (r) fn->returnTypes.push_back(r->String());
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
  if (body) {
    SScope* call = callScope(definition, kNoSymbol, fn->params);
    BodyCode* code = bodyCode(call, kNoSymbol, fn->params);
    int saved = inLoop_;
    inLoop_ = 0;
    code->block = statementsIn(body, call, body);
    inLoop_ = saved;
    code->hasDefer = containsDefer(body);
    fn->body.set(code);
  }
  FuncInfo* raw = fn.get();
  funcs_.push_back(std::move(fn));
  return raw;
}

IPattern* Lowerer::pattern(const S::Pattern* p, SScope* arm) {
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
      needSlot(&raw->slot, arm, raw->sym);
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
      for (const auto& e : elems) raw->elems.push_back(pattern(e.get(), arm));
      break;
    }
    default:
      raw->kind = IPattern::kOther;
      break;
  }
  return raw;
}

INode* Lowerer::node(const S::Node* n, SScope* sc) {
  if (!n) return nullptr;
  if (base::StackNearlyExhausted()) [[unlikely]] {
    IUnknown* out = make<IUnknown>(IK::kUnknown, n);
    out->message = "maximum recursion depth exceeded";
    out->ev = Ev::kUnknown;
    return out;
  }
  if (n->IsStatement() || n->Kind() == S::NodeKind::kProgram) return statement(n, sc);
  return expression(n, sc);
}

INode* Lowerer::statement(const S::Node* n, SScope* sc) {
  switch (n->Kind()) {
    case S::NodeKind::kProgram: {
      auto* p = static_cast<const S::Program*>(n);
      IProgram* out = make<IProgram>(IK::kProgram, n);
      out->ev = Ev::kProgram;
      out->program = p;
      out->source = source_;
      BodySource* program = source_;
      for (size_t i = 0; i < p->Statements.size(); ++i) {
        // Each file of a merged program has its own source.
        if (program != nullptr) source_ = program->ForStatement(i);
        out->stmts.push_back(node(p->Statements[i].get(), sc));
        // Top-level statements share nothing but the top level, which binds by name: each one
        // is finished before the next, so no more than one is waiting at a time.
        resolve();
      }
      source_ = program;
      return out;
    }
    case S::NodeKind::kBlockStatement:
      return block(static_cast<const S::BlockStatement*>(n), sc);
    case S::NodeKind::kExpressionStatement: {
      IExprStmt* out = make<IExprStmt>(IK::kExprStmt, n);
      out->ev = Ev::kExprStmt;
      const S::Expression* e = static_cast<const S::ExpressionStatement*>(n)->Expr.get();
      out->expr = expr(e, sc);
      if (out->expr && out->expr->kind == IK::kIncrement) out->ev = Ev::kIncrementStmt;
      if (term::trace::Enabled()) out->traceText = e ? e->String() : "<nil>";
      return out;
    }
    case S::NodeKind::kVarStatement:
    case S::NodeKind::kConstStatement: {
      bool isVar = n->Kind() == S::NodeKind::kVarStatement;
      IDecl* out = make<IDecl>(isVar ? IK::kVar : IK::kConst, n);
      out->ev = Ev::kDecl;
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
      out->value = expr(value, sc);
      out->valueText = valueText(out->value, value);
      needSlot(&out->slot, sc, out->sym);
      return out;
    }
    case S::NodeKind::kAssignStatement: {
      auto* a = static_cast<const S::AssignStatement*>(n);
      IAssign* out = make<IAssign>(IK::kAssign, n);
      out->ev = Ev::kAssign;
      out->name = nameOf(a->Name.get());
      out->sym = Intern(*out->name);
      out->discard = *out->name == "_";
      out->isShort = a->IsShort;
      out->value = expr(a->Value.get(), sc);
      out->valueText = valueText(out->value, a->Value.get());
      if (!out->discard) {
        sc->assigns(out->sym);
        needLookup(&out->target, sc, out->sym, Need::kUpdate);
      }
      if (!out->discard && out->value && out->value->kind == IK::kCall) {
        auto* call = static_cast<const ICall*>(out->value);
        static const Symbol kAppend = Intern("append");
        out->appendsToSelf = call->callee && call->callee->kind == IK::kIdent &&
                             static_cast<const IIdent*>(call->callee)->lookup.sym == kAppend &&
                             call->args.size() >= 2 && call->args[0] &&
                             call->args[0]->kind == IK::kIdent &&
                             static_cast<const IIdent*>(call->args[0])->lookup.sym == out->sym;
      }
      if (!out->discard && !out->isShort) out->selfAdds = selfAdds(out->value, out->sym);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kCompoundAssignStatement: {
      auto* a = static_cast<const S::CompoundAssignStatement*>(n);
      ICompound* out = make<ICompound>(IK::kCompound, n);
      out->ev = Ev::kCompound;
      out->name = nameOf(a->Name.get());
      out->sym = Intern(*out->name);
      out->opText = a->Operator.substr(0, a->Operator.empty() ? 0 : a->Operator.size() - 1);
      out->op = BinOpOf(out->opText);
      out->value = expr(a->Value.get(), sc);
      // The name must be bound already, so this never binds in its own scope.
      needLookup(&out->target, sc, out->sym, Need::kRead);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kMultipleAssignStatement: {
      auto* a = static_cast<const S::MultipleAssignStatement*>(n);
      IMultiAssign* out = make<IMultiAssign>(IK::kMultiAssign, n);
      out->ev = Ev::kMultiAssign;
      for (const auto& id : a->Names) {
        std::string name = id ? id->Value : std::string();
        out->syms.push_back(name == "_" ? kNoSymbol : Intern(name));
      }
      for (const auto& v : a->Values) out->values.push_back(expr(v.get(), sc));
      out->isShort = a->IsShort;
      out->isDeclaration = a->IsDeclaration;
      out->targets.resize(out->syms.size());
      for (size_t i = 0; i < out->syms.size(); ++i) {
        if (out->syms[i] == kNoSymbol) continue;
        if (out->isDeclaration) {
          sc->bind(out->syms[i]);
        } else {
          sc->assigns(out->syms[i]);
        }
        needLookup(&out->targets[i], sc, out->syms[i], Need::kUpdate);
      }
      return out;
    }
    case S::NodeKind::kIndexAssignStatement: {
      auto* a = static_cast<const S::IndexAssignStatement*>(n);
      IIndexAssign* out = make<IIndexAssign>(IK::kIndexAssign, n);
      out->ev = Ev::kIndexAssign;
      out->left = expr(a->Left.get(), sc);
      out->index = expr(a->Index.get(), sc);
      out->value = expr(a->Value.get(), sc);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kFieldAssignment: {
      auto* a = static_cast<const S::FieldAssignment*>(n);
      IFieldAssign* out = make<IFieldAssign>(IK::kFieldAssign, n);
      out->ev = Ev::kFieldAssign;
      out->left = expr(a->Left.get(), sc);
      out->field = a->Field ? a->Field->Value : std::string();
      out->value = expr(a->Value.get(), sc);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kIfStatement: {
      auto* s = static_cast<const S::IfStatement*>(n);
      IIf* out = make<IIf>(IK::kIf, n);
      out->ev = Ev::kIf;
      out->cond = expr(s->Condition.get(), sc);
      out->body = block(s->Body.get(), sc);
      out->alt = node(s->Alternative.get(), sc);
      ifs_.push_back(out);
      return out;
    }
    case S::NodeKind::kForStatement: {
      auto* s = static_cast<const S::ForStatement*>(n);
      IFor* out = make<IFor>(IK::kFor, n);
      out->ev = Ev::kFor;
      SScope* loop = child(sc);
      out->init = node(s->Init.get(), loop);
      out->cond = expr(s->Condition.get(), loop);
      out->update = node(s->Update.get(), loop);
      ++inLoop_;
      out->body = block(s->Body.get(), loop, true);
      --inLoop_;
      needScope(&out->loop, loop);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kWhileStatement: {
      auto* s = static_cast<const S::WhileStatement*>(n);
      IFor* out = make<IFor>(IK::kFor, n);
      out->ev = Ev::kFor;
      SScope* loop = child(sc);
      out->cond = expr(s->Condition.get(), loop);
      ++inLoop_;
      out->body = block(s->Body.get(), loop, true);
      --inLoop_;
      needScope(&out->loop, loop);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kForInStatement: {
      auto* s = static_cast<const S::ForInStatement*>(n);
      IForIn* out = make<IForIn>(IK::kForIn, n);
      out->ev = Ev::kForIn;
      out->iterable = expr(s->Iterable.get(), sc);
      SScope* pass = child(sc);
      for (const std::string& name : s->Identifiers) out->names.push_back(Intern(name));
      out->slots.resize(out->names.size());
      for (size_t i = 0; i < out->names.size(); ++i) needSlot(&out->slots[i], pass, out->names[i]);
      ++inLoop_;
      out->body = statementsIn(s->Body.get(), pass,
                               s->Body ? static_cast<const S::Node*>(s->Body.get()) : n);
      --inLoop_;
      needScope(&out->pass, pass);
      forIns_.push_back(PendingForIn{out, sc});
      return out;
    }
    case S::NodeKind::kSwitchStatement: {
      auto* s = static_cast<const S::SwitchStatement*>(n);
      ISwitch* out = make<ISwitch>(IK::kSwitch, n);
      out->ev = Ev::kSwitch;
      out->value = expr(s->Value.get(), sc);
      for (const auto& c : s->Cases) {
        ISwitch::Case lowered;
        if (c) {
          for (const auto& v : c->Values) lowered.values.push_back(expr(v.get(), sc));
          lowered.body = block(c->Body.get(), sc);
        }
        out->cases.push_back(std::move(lowered));
      }
      out->def = block(s->Default.get(), sc);
      return out;
    }
    case S::NodeKind::kBreakStatement: {
      INode* out = make<INode>(IK::kBreak, n);
      out->ev = Ev::kBreak;
      return out;
    }
    case S::NodeKind::kContinueStatement: {
      IContinue* out = make<IContinue>(IK::kContinue, n);
      out->ev = Ev::kContinue;
      out->inLoop = inLoop_ > 0;
      return out;
    }
    case S::NodeKind::kReturnStatement: {
      auto* s = static_cast<const S::ReturnStatement*>(n);
      IReturn* out = make<IReturn>(IK::kReturn, n);
      out->ev = Ev::kReturn;
      for (const auto& v : s->Values) out->values.push_back(expr(v.get(), sc));
      return out;
    }
    case S::NodeKind::kDeferStatement: {
      auto* s = static_cast<const S::DeferStatement*>(n);
      IDefer* out = make<IDefer>(IK::kDefer, n);
      out->ev = Ev::kDefer;
      out->exprKind = kindText(s->Call.get());
      if (S::As<S::CallExpression>(s->Call.get())) {
        out->call = static_cast<ICall*>(node(s->Call.get(), sc));
      }
      return out;
    }
    case S::NodeKind::kPrintStatement: {
      auto* s = static_cast<const S::PrintStatement*>(n);
      IPrint* out = make<IPrint>(IK::kPrint, n);
      out->ev = Ev::kPrint;
      out->newline = s->FunctionName == "Println";
      for (const auto& a : s->Arguments) out->args.push_back(expr(a.get(), sc));
      return out;
    }
    case S::NodeKind::kImportStatement: {
      auto* s = static_cast<const S::ImportStatement*>(n);
      IImport* out = make<IImport>(IK::kImport, n);
      out->ev = Ev::kImport;
      captured(sc);  // its modules are looked up through the scope object
      for (const auto& m : s->Modules) {
        if (!m) continue;
        IImport::Item item;
        item.path = m->Name ? m->Name->Value : std::string();
        item.alias = m->Alias ? m->Alias->Value : item.path;
        item.aliasSym = Intern(item.alias);
        item.pos = m->Name ? m->Name->Pos() : m->Pos;
        sc->bind(item.aliasSym);
        out->items.push_back(std::move(item));
      }
      return out;
    }
    case S::NodeKind::kTypeStatement: {
      auto* s = static_cast<const S::TypeStatement*>(n);
      ITypeDecl* out = make<ITypeDecl>(IK::kTypeDecl, n);
      out->ev = Ev::kTypeDecl;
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
        needSlot(&out->slot, sc, out->sym);
      } else {
        out->typeKind = kindText(s->Type.get());
      }
      return out;
    }
    case S::NodeKind::kFunctionStatement: {
      auto* s = static_cast<const S::FunctionStatement*>(n);
      IFuncDecl* out = make<IFuncDecl>(IK::kFuncDecl, n);
      out->ev = Ev::kFuncDecl;
      out->name = s->Name ? s->Name->Value : std::string();
      out->sym = Intern(out->name);
      captured(sc);  // the function keeps the scope it is declared in
      out->info = function(s->Parameters, s->ReturnTypes, s->Body.get(), sc);
      if (!s->Body && s->Deferred.offset >= 0 && source_) {
        out->info->body.setDropped(source_, s->Deferred, kNoSymbol, &out->info->params);
      }
      out->hasParams = !s->Parameters.empty();
      out->hasReturns = !s->ReturnTypes.empty();
      needSlot(&out->slot, sc, out->sym);
      return out;
    }
    case S::NodeKind::kMethodStatement: {
      auto* s = static_cast<const S::MethodStatement*>(n);
      IMethodDecl* out = make<IMethodDecl>(IK::kMethodDecl, n);
      out->ev = Ev::kMethodDecl;
      captured(sc);  // the method keeps the scope it is declared in
      auto m = std::make_unique<MethodInfo>();
      m->name = s->Name ? s->Name->Value : std::string();
      if (s->Receiver) {
        m->receiverSym = Intern(s->Receiver->Name ? s->Receiver->Name->Value : std::string());
        m->receiverType = typeText(s->Receiver->Type.get());
      }
      out->receiverTypeSym = Intern(m->receiverType);
      needLookup(&out->receiverType, sc, out->receiverTypeSym, Need::kRead);
      m->params = params(s->Parameters);
      for (const auto& r : s->ReturnTypes)
        if (r) m->returnTypes.push_back(r->String());
      if (s->Body) {
        SScope* call = callScope(sc, m->receiverSym, m->params);
        BodyCode* code = bodyCode(call, m->receiverSym, m->params);
        int saved = inLoop_;
        inLoop_ = 0;
        code->block = statementsIn(s->Body.get(), call, s->Body.get());
        inLoop_ = saved;
        code->hasDefer = containsDefer(s->Body.get());
        m->body.set(code);
      } else if (s->Deferred.offset >= 0 && source_) {
        m->body.setDropped(source_, s->Deferred, m->receiverSym, &m->params);
      }
      out->method = m.get();
      methods_.push_back(std::move(m));
      return out;
    }
    default: {
      IUnknown* out = make<IUnknown>(IK::kUnknown, n);
      out->ev = Ev::kUnknown;
      out->kindName = kindText(n);
      return out;
    }
  }
}

INode* Lowerer::expression(const S::Node* n, SScope* sc) {
  switch (n->Kind()) {
    case S::NodeKind::kIntegerLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->ev = Ev::kConstant;
      out->value = Value::Integer(static_cast<const S::IntegerLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kFloatLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->ev = Ev::kConstant;
      out->value = Value::Float(static_cast<const S::FloatLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kStringLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->ev = Ev::kConstant;
      out->value = stringConstant(static_cast<const S::StringLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kBooleanLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->ev = Ev::kConstant;
      out->value = Value::Boolean(static_cast<const S::BooleanLiteral*>(n)->Value);
      return out;
    }
    case S::NodeKind::kNoneLiteral: {
      IConstant* out = make<IConstant>(IK::kConstant, n);
      out->ev = Ev::kConstant;
      return out;
    }
    case S::NodeKind::kIdentifier: {
      IIdent* out = make<IIdent>(IK::kIdent, n);
      out->ev = Ev::kIdent;
      needLookup(&out->lookup, sc, Intern(static_cast<const S::Identifier*>(n)->Value),
                 Need::kRead, out);
      return out;
    }
    case S::NodeKind::kPrefixExpression: {
      auto* e = static_cast<const S::PrefixExpression*>(n);
      IPrefix* out = make<IPrefix>(IK::kPrefix, n);
      out->ev = Ev::kPrefix;
      setOperator(*out, e->Operator);
      out->op = e->Operator == "not" || e->Operator == "!" ? UnOp::kNot
                : e->Operator == "-"                        ? UnOp::kNeg
                : e->Operator == "~"                        ? UnOp::kBitNot
                                                            : UnOp::kOther;
      out->right = expr(e->Right.get(), sc);
      return out;
    }
    case S::NodeKind::kInfixExpression: {
      auto* e = static_cast<const S::InfixExpression*>(n);
      if (e->Operator == ".") {
        IDot* out = make<IDot>(IK::kDot, n);
        out->ev = Ev::kDot;
        out->left = expr(e->Left.get(), sc);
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
      out->ev = ev::InfixFor(out->op);
      out->left = expr(e->Left.get(), sc);
      out->right = expr(e->Right.get(), sc);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kCallExpression: {
      auto* e = static_cast<const S::CallExpression*>(n);
      ICall* out = make<ICall>(IK::kCall, n);
      out->ev = Ev::kCall;
      out->callee = expr(e->Function.get(), sc);
      if (out->callee && out->callee->kind == IK::kDot) out->dot = static_cast<IDot*>(out->callee);
      out->args = list(e->Arguments, sc);
      if (out->dot && out->dot->rightIsIdent) out->ev = Ev::kCallDot;
      if (!out->dot) shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kIndexExpression: {
      auto* e = static_cast<const S::IndexExpression*>(n);
      IIndex* out = make<IIndex>(IK::kIndex, n);
      out->ev = Ev::kIndex;
      out->left = expr(e->Left.get(), sc);
      out->index = expr(e->Index.get(), sc);
      shapes_.push_back(out);
      return out;
    }
    case S::NodeKind::kSliceExpression: {
      auto* e = static_cast<const S::SliceExpression*>(n);
      ISlice* out = make<ISlice>(IK::kSlice, n);
      out->ev = Ev::kSlice;
      out->left = expr(e->Left.get(), sc);
      out->start = expr(e->Start.get(), sc);
      out->end = expr(e->End.get(), sc);
      return out;
    }
    case S::NodeKind::kArrayLiteral: {
      auto* e = static_cast<const S::ArrayLiteral*>(n);
      IArray* out = make<IArray>(IK::kArray, n);
      out->ev = Ev::kArrayLit;
      for (const auto& x : e->Elements) out->elems.push_back(expr(x.get(), sc));
      return out;
    }
    case S::NodeKind::kMapLiteral: {
      auto* e = static_cast<const S::MapLiteral*>(n);
      IMap* out = make<IMap>(IK::kMap, n);
      out->ev = Ev::kMapLit;
      for (const auto& [k, v] : e->Pairs) out->pairs.emplace_back(expr(k.get(), sc), expr(v.get(), sc));
      return out;
    }
    case S::NodeKind::kStructLiteral: {
      auto* e = static_cast<const S::StructLiteral*>(n);
      IStructLit* out = make<IStructLit>(IK::kStructLit, n);
      out->ev = Ev::kStructLit;
      out->qualified = e->Package != nullptr;
      out->package = e->Package ? e->Package->Value : std::string();
      out->typeName = e->Type ? e->Type->Value : std::string();
      out->typeSym = Intern(out->typeName);
      if (!out->qualified) needLookup(&out->type, sc, out->typeSym, Need::kRead);
      for (const auto& [name, v] : e->Fields) out->fields.emplace_back(name, expr(v.get(), sc));
      return out;
    }
    case S::NodeKind::kTypedArrayLiteral: {
      auto* e = static_cast<const S::TypedArrayLiteral*>(n);
      ITypedArrayLit* out = make<ITypedArrayLit>(IK::kTypedArrayLit, n);
      out->ev = Ev::kTypedArrayLit;
      out->qualified = e->Package != nullptr;
      out->package = e->Package ? e->Package->Value : std::string();
      out->typeName = e->Type ? e->Type->Value : std::string();
      out->typeSym = Intern(out->typeName);
      out->size = expr(e->Size.get(), sc);
      for (const auto& x : e->Elements) out->elems.push_back(expr(x.get(), sc));
      return out;
    }
    case S::NodeKind::kAnonymousFunction: {
      auto* e = static_cast<const S::AnonymousFunction*>(n);
      IFuncLit* out = make<IFuncLit>(IK::kFuncLit, n);
      out->ev = Ev::kFuncLit;
      captured(sc);
      out->info = function(e->Parameters, e->ReturnTypes, e->Body.get(), sc);
      return out;
    }
    case S::NodeKind::kArrowFunction: {
      auto* e = static_cast<const S::ArrowFunction*>(n);
      IFuncLit* out = make<IFuncLit>(IK::kFuncLit, n);
      out->ev = Ev::kFuncLit;
      captured(sc);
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
      SScope* call = callScope(sc, kNoSymbol, fn->params);
      BodyCode* code = bodyCode(call, kNoSymbol, fn->params);
      int saved = inLoop_;
      inLoop_ = 0;
      if (e->BlockBody) {
        code->block = statementsIn(e->BlockBody.get(), call, e->BlockBody.get());
        code->hasDefer = containsDefer(e->BlockBody.get());
      } else {
        // `x => expr` is a block holding `return expr`.
        IBlock* body = make<IBlock>(IK::kBlock, n);
        body->ev = Ev::kStatements;
        if (e->Body) {
          IReturn* ret = make<IReturn>(IK::kReturn, e->Body.get());
          ret->ev = Ev::kReturn;
          ret->values.push_back(expr(e->Body.get(), call));
          body->stmts.push_back(ret);
        }
        code->block = body;
      }
      inLoop_ = saved;
      fn->body.set(code);
      out->info = fn.get();
      funcs_.push_back(std::move(fn));
      return out;
    }
    case S::NodeKind::kIncrementExpression: {
      auto* e = static_cast<const S::IncrementExpression*>(n);
      IIncrement* out = make<IIncrement>(IK::kIncrement, n);
      out->ev = Ev::kIncrement;
      if (auto* id = S::As<S::Identifier>(e->Operand.get())) {
        out->isIdent = true;
        out->sym = Intern(id->Value);
        // The name must be bound already, so this never binds in its own scope.
        needLookup(&out->target, sc, out->sym, Need::kRead);
      }
      out->isPrefix = e->IsPrefix;
      out->isIncrement = e->IsIncrement;
      return out;
    }
    case S::NodeKind::kMatchExpression: {
      auto* e = static_cast<const S::MatchExpression*>(n);
      IMatch* out = make<IMatch>(IK::kMatch, n);
      out->ev = Ev::kMatch;
      out->value = expr(e->Value.get(), sc);
      out->arms.reserve(e->Arms.size());  // the second step fills in the arms' scopes in place
      for (const auto& arm : e->Arms) {
        if (!arm) continue;
        IMatch::Arm a;
        SScope* armScope = child(sc);
        a.pattern = pattern(arm->Pat.get(), armScope);
        a.guard = expr(arm->Guard.get(), armScope);
        a.body = expr(arm->Body.get(), armScope);
        out->arms.push_back(a);
        needScope(&out->arms.back().scope, armScope);
      }
      return out;
    }
    case S::NodeKind::kDoExpression: {
      IDo* out = make<IDo>(IK::kDo, n);
      out->ev = Ev::kDo;
      captured(sc);  // the task keeps the scope it starts in
      SScope* task = child(sc, true);
      out->call = expr(static_cast<const S::DoExpression*>(n)->Call.get(), task);
      dos_.push_back(PendingDo{out, task});
      return out;
    }
    default: {
      IUnknown* out = make<IUnknown>(IK::kUnknown, n);
      out->ev = Ev::kUnknown;
      out->kindName = kindText(n);
      return out;
    }
  }
}

// ---- The second step -----------------------------------------------------------------------

// Whether a scope, or one nested in it within its unit, may be kept.
bool capturesBelow(const SScope* s) {
  if (s->captures) return true;
  for (const SScope* c : s->children)
    if (capturesBelow(c)) return true;
  return false;
}

// Gives a held scope and the held scopes nested in it their slots in `layout`, in order, so
// that each scope's own slots are one range.
void Lowerer::place(SScope* s, ScopeLayout* layout, uint16_t depth) {
  s->decided = true;
  s->layout = layout;
  s->begin = layout->size();
  for (Symbol name : s->binds) {
    layout->names.push_back(name);
    layout->depths.push_back(depth);
  }
  s->end = layout->size();
  for (SScope* c : s->children) decide(c);
}

// Decides whether a scope has an object of its own, and its slots.
void Lowerer::decide(SScope* s) {
  if (s->decided) return;
  SScope* parent = s->parent;
  s->own = s->unitRoot || s->forceOwn || capturesBelow(s);
  if (s->own) {
    layouts_.push_back(std::make_unique<ScopeLayout>());
    place(s, layouts_.back().get(), 0);
    return;
  }
  // Held by the parent's host: its slots go into the same layout, one level deeper.
  uint16_t depth = 1;
  for (const SScope* p = parent; p && !p->own; p = p->parent) ++depth;
  place(s, parent->layout, depth);
}

// Whether evaluating a record runs no script code and changes no binding and no container:
// names, constants, and operators and element reads over such records. Its errors are values
// like any other. Called once the names are resolved (their evaluators are set).
bool isQuiet(const INode* n, int depth = 0) {
  if (!n || depth > 16) return false;
  switch (n->ev) {
    case Ev::kConstant:
    case Ev::kLocal:
    case Ev::kIdent:
    case Ev::kPredeclared:
      return true;
    case Ev::kPrefix:
      return isQuiet(static_cast<const IPrefix*>(n)->right, depth + 1);
    case Ev::kDot:  // a field, a map entry or a module member
      return isQuiet(static_cast<const IDot*>(n)->left, depth + 1);
    case Ev::kIndexLocal:
      return true;
    case Ev::kIndex:
      return isQuiet(static_cast<const IIndex*>(n)->left, depth + 1) &&
             isQuiet(static_cast<const IIndex*>(n)->index, depth + 1);
    default:
      return n->kind == IK::kInfix && isQuiet(static_cast<const IInfix*>(n)->left, depth + 1) &&
             isQuiet(static_cast<const IInfix*>(n)->right, depth + 1);
  }
}

// The slot of the running scope a lookup finds first, or kByName when it is no such slot.
uint32_t runningSlot(const Lookup& l) {
  return l.count > 0 && l.first.hops == 0 ? l.first.slot : Candidate::kByName;
}

// A counted loop's condition and update (see IFor).
void settleFor(IFor* f) {
  if (f->cond && f->cond->kind == IK::kInfix) {
    const auto* c = static_cast<const IInfix*>(f->cond);
    const bool compares = c->op == BinOp::kLt || c->op == BinOp::kGt || c->op == BinOp::kLe ||
                          c->op == BinOp::kGe || c->op == BinOp::kEq || c->op == BinOp::kNe;
    auto placed = [](const INode* o) {
      return o && (o->ev == Ev::kLocal || o->ev == Ev::kConstant || o->ev == Ev::kIndexLocal);
    };
    if (compares && c->left && c->left->ev != Ev::kConstant && placed(c->left) &&
        placed(c->right)) {
      f->compare = c;
      f->compareElements = c->left->ev == Ev::kIndexLocal || c->right->ev == Ev::kIndexLocal;
    }
  }
  const INode* u = f->update;
  if (u && u->kind == IK::kExprStmt) {
    const INode* e = static_cast<const IExprStmt*>(u)->expr;
    if (e && e->kind == IK::kIncrement) {
      const auto* inc = static_cast<const IIncrement*>(e);
      if (inc->isIdent && runningSlot(inc->target) != Candidate::kByName) {
        f->stepSlot = inc->target.first.slot;
        f->step = inc->isIncrement ? 1 : -1;
        f->stepAt = inc;
      }
    }
  } else if (u && u->kind == IK::kCompound) {
    const auto* c = static_cast<const ICompound*>(u);
    if ((c->op == BinOp::kAdd || c->op == BinOp::kSub) &&
        runningSlot(c->target) != Candidate::kByName && c->value && c->value->ev == Ev::kConstant &&
        static_cast<const IConstant*>(c->value)->value.isInteger()) {
      int64_t by = static_cast<const IConstant*>(c->value)->value.asInteger();
      f->stepSlot = c->target.first.slot;
      f->step = c->op == BinOp::kAdd ? by : value::WrapSub(0, by);
      f->stepAt = c->value;
    }
  }
}

void Lowerer::settleShapes() {
  for (INode* n : shapes_) {
    switch (n->kind) {
      case IK::kFor:
        settleFor(static_cast<IFor*>(n));
        break;
      case IK::kIndex: {
        auto* e = static_cast<IIndex*>(n);
        e->quiet = e->left && e->left->ev == Ev::kLocal && isQuiet(e->index);
        if (e->quiet && (e->index->ev == Ev::kLocal || e->index->ev == Ev::kConstant))
          e->ev = Ev::kIndexLocal;
        break;
      }
      case IK::kIndexAssign: {
        auto* a = static_cast<IIndexAssign*>(n);
        a->quiet = a->left && a->left->ev == Ev::kLocal && isQuiet(a->index) && isQuiet(a->value);
        if (a->quiet && (a->index->ev == Ev::kLocal || a->index->ev == Ev::kConstant))
          a->ev = Ev::kIndexAssignLocal;
        break;
      }
      case IK::kFieldAssign: {
        auto* a = static_cast<IFieldAssign*>(n);
        a->quiet = a->left && a->left->ev == Ev::kLocal && isQuiet(a->value);
        break;
      }
      case IK::kAssign: {
        auto* a = static_cast<IAssign*>(n);
        if (a->appendsToSelf && runningSlot(a->target) != Candidate::kByName) {
          const auto* call = static_cast<const ICall*>(a->value);
          if (call->args.size() == 2 && call->args[0]->ev == Ev::kLocal &&
              static_cast<const IIdent*>(call->args[0])->lookup.first.slot ==
                  a->target.first.slot &&
              isQuiet(call->args[1])) {
            a->ev = Ev::kAppendLocal;
          }
        }
        if (!a->discard && !a->appendsToSelf && runningSlot(a->target) != Candidate::kByName) {
          const INode* v = a->value;
          const bool field = v && v->kind == IK::kDot && static_cast<const IDot*>(v)->rightIsIdent &&
                             static_cast<const IDot*>(v)->left &&
                             static_cast<const IDot*>(v)->left->ev == Ev::kLocal;
          a->ev = field ? Ev::kAssignField : Ev::kAssignLocal;
          // `x = a op b` over constants and names of the running scope.
          if (!field && a->selfAdds == 0 && v && v->kind == IK::kInfix) {
            const auto* e = static_cast<const IInfix*>(v);
            auto leaf = [](const INode* o) {
              return o && (o->ev == Ev::kLocal || o->ev == Ev::kConstant);
            };
            if (leaf(e->left) && leaf(e->right)) {
              a->ev = ev::AssignLeafFor(e->op);
            } else if (leaf(e->right) && !IsLocalField(e->left)) {
              a->ev = ev::AssignRightLeafFor(e->op);
            }
          }
        }
        break;
      }
      case IK::kCompound: {
        auto* c = static_cast<ICompound*>(n);
        if ((c->op == BinOp::kAdd || c->op == BinOp::kSub) &&
            runningSlot(c->target) != Candidate::kByName) {
          c->ev = Ev::kCompoundLocal;
        }
        break;
      }
      case IK::kCall: {
        auto* c = static_cast<ICall*>(n);
        if (c->callee && (c->callee->ev == Ev::kIdent || c->callee->ev == Ev::kLocal ||
                          c->callee->ev == Ev::kPredeclared))
          c->ev = Ev::kCallName;
        break;
      }
      case IK::kInfix: {
        auto* e = static_cast<IInfix*>(n);
        auto leaf = [](const INode* o) {
          return o && (o->ev == Ev::kLocal || o->ev == Ev::kConstant);
        };
        // Also read where they stand: fields of structs and elements of arrays held by names
        // of the running scope.
        auto placed = [&](const INode* o) {
          return leaf(o) || IsLocalField(o) || (o && o->ev == Ev::kIndexLocal);
        };
        e->leaves = leaf(e->left) && leaf(e->right);
        if (e->leaves) {
          e->ev = ev::LeafFor(e->op);
        } else if (placed(e->left) && placed(e->right)) {
          e->ev = ev::FieldLeafFor(e->op);
        } else if (IsLocalField(e->left) || IsLocalField(e->right)) {
          e->ev = ev::InfixFieldsFor(e->op);
        } else if (leaf(e->right)) {
          e->ev = ev::RightLeafFor(e->op);
        }
        break;
      }
      default:
        break;
    }
  }
  shapes_.clear();
}

Lookup Lowerer::lookupFor(SScope* site, Symbol sym, Need need) {
  bool predeclared = IsPredeclared(sym);
  std::vector<Candidate> found;
  uint32_t hops = 0;
  for (SScope* s = site; s; s = s->parent) {
    if (s->dynamic) {
      found.push_back(Candidate{hops, Candidate::kByName});
      break;
    }
    if (int64_t slot = s->slotOf(sym); slot >= 0) {
      found.push_back(Candidate{hops, static_cast<uint32_t>(slot)});
    }
    // Every scope binds the builtins itself: only the innermost one's own binding counts.
    if (predeclared) break;
    if (s->own) ++hops;
  }
  (void)need;
  Lookup out;
  out.sym = sym;
  out.count = static_cast<uint32_t>(found.size());
  if (!found.empty()) out.first = found[0];
  if (found.size() > 1) {
    auto* rest = static_cast<Candidate*>(allocate(sizeof(Candidate) * (found.size() - 1),
                                                  alignof(Candidate)));
    std::copy(found.begin() + 1, found.end(), rest);
    out.rest = rest;
  }
  return out;
}

void Lowerer::resolve() {
  for (SScope* s : roots_) decide(s);
  roots_.clear();
  for (const PendingSlot& p : slots_) {
    int64_t slot = p.scope->dynamic ? -1 : p.scope->slotOf(p.sym);
    *p.out = slot < 0 ? Candidate::kByName : static_cast<uint32_t>(slot);
  }
  slots_.clear();
  for (const PendingLookup& p : lookups_) {
    *p.out = lookupFor(p.scope, p.sym, p.need);
    if (p.ident) {
      const Lookup& l = *p.out;
      if (l.count >= 1 && l.first.hops == 0 && l.first.slot != Candidate::kByName) {
        p.ident->ev = Ev::kLocal;
      } else if (l.count == 0 && IsPredeclared(l.sym)) {
        p.ident->ev = Ev::kPredeclared;
      }
    }
  }
  lookups_.clear();
  settleShapes();
  for (const PendingScope& p : scopeInfos_) {
    SScope* s = p.scope;
    if (s->own) {
      p.out->layout = s->layout;
    } else {
      p.out->begin = s->begin;
      p.out->end = s->end;
    }
  }
  scopeInfos_.clear();
  for (IIf* n : ifs_) {
    // A condition comparing constants or names of the running scope (`i <= j`) is decided where
    // they stand.
    if (n->cond && n->cond->kind == IK::kInfix && static_cast<const IInfix*>(n->cond)->leaves)
      n->ev = Ev::kIfCompare;
    const IBlock* b = n->body;
    if (n->alt || !b || b->scope.own() || b->scope.begin != b->scope.end ||
        b->stmts.size() != 1 || b->stmts[0]->ev != Ev::kReturn) {
      continue;
    }
    const auto* r = static_cast<const IReturn*>(b->stmts[0]);
    if (r->values.size() == 1 &&
        (r->values[0]->ev == Ev::kLocal || r->values[0]->ev == Ev::kConstant)) {
      n->ev = Ev::kIfReturn;
    }
  }
  ifs_.clear();
  for (const PendingBody& p : bodies_) {
    p.code->layout = p.call->layout;
    for (const ParamInfo& param : *p.params) {
      int64_t slot = p.call->slotOf(param.sym);
      p.code->paramSlots.push_back(slot < 0 ? Candidate::kByName : static_cast<uint32_t>(slot));
    }
    if (p.receiver != kNoSymbol) {
      int64_t slot = p.call->slotOf(p.receiver);
      p.code->receiverSlot = slot < 0 ? Candidate::kByName : static_cast<uint32_t>(slot);
    }
  }
  bodies_.clear();
  for (const PendingForIn& p : forIns_) p.record->raisesLoopDepth = p.site->own;
  forIns_.clear();
  for (const PendingDo& p : dos_) p.record->layout = p.task->layout;
  dos_.clear();
  scopes_.clear();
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
      if (v.as<value::Array>()) return acceptsArray;
      if (AsMap(v)) return acceptsMap;
      if (AsStruct(v)) return acceptsStruct;
      if (v.isNull()) return acceptsNull;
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
  INode* out = l.node(&program, l.topLevel());
  l.commit();
  return static_cast<IProgram*>(out);
}

INode* LowerNode(const syntax::Node* node) {
  Lowerer l;
  INode* out = l.node(node, l.topLevel());
  l.commit();
  return out;
}

const BodyCode* BodySlot::prepareDropped() const {
  // Reading and lowering recurse as deep as the body nests: a call made deep in a recursion,
  // or on a task's smaller stack, does it on a stack of its own.
  constexpr uintptr_t kEnoughStack = 16 * 1024 * 1024;
  if (base::StackHeadroom() < kEnoughStack) {
    const BodyCode* out = nullptr;
    base::RunWithLargeStack([&] {
      out = prepareDroppedHere();
      return 0;
    });
    return out;
  }
  return prepareDroppedHere();
}

const BodyCode* BodySlot::prepareDroppedHere() const {
  std::lock_guard lock(source_->mutex());
  if (const BodyCode* done = code_.load(std::memory_order_acquire)) return done;
  const BodyCode* out;
  if (const BodyCode* prepared = source_->Find(start_)) {
    out = prepared;
  } else if (BodySource::IsLong(start_)) {
    S::BodyStream body(source_->parser(), start_);
    out = LowerStatements([&body] { return body.Next(); }, source_->BracePosition(start_));
  } else {
    std::unique_ptr<S::BlockStatement> tree = source_->Take(start_);
    Lowerer l;
    // Dropped bodies are those of top-level functions and methods: declared at the top level.
    SScope* call = l.callScope(l.topLevel(), receiver_, *params_);
    BodyCode* code = l.bodyCode(call, receiver_, *params_);
    code->hasDefer = containsDefer(tree.get());
    // The records need nothing of the tree: each statement is freed once made.
    IBlock* block = l.make<IBlock>(IK::kBlock, tree.get());
    block->ev = Ev::kStatements;
    if (tree) {
      block->stmts.reserve(tree->Statements.size());
      for (auto& s : tree->Statements) {
        block->stmts.push_back(l.node(s.get(), call));
        s.reset();
      }
    }
    code->block = block;
    l.commit();
    out = code;
  }
  code_.store(out, std::memory_order_release);
  return out;
}

const BodyCode* LowerStatements(const std::function<std::unique_ptr<syntax::Statement>()>& next,
                                const syntax::Position& brace) {
  Lowerer l;
  // The call scope binds by name: its names are known only after the last statement, and the
  // body is never held whole.
  SScope scope = byName();  // outlives the lowerer's own scopes, which each statement's end frees
  SScope* call = &scope;
  l.codes_.push_back(std::make_unique<BodyCode>());
  BodyCode* code = l.codes_.back().get();
  IBlock* block = l.make<IBlock>(IK::kBlock, brace);
  block->ev = Ev::kStatements;
  while (std::unique_ptr<syntax::Statement> statement = next()) {
    code->hasDefer = code->hasDefer || containsDefer(statement.get());
    block->stmts.push_back(l.node(statement.get(), call));
    l.resolve();  // each statement's scopes are complete once it is made
  }
  block->stmts.shrink_to_fit();
  code->block = block;
  l.commit();
  return code;
}

const syntax::Program* Keep(std::unique_ptr<syntax::Program> program) {
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<syntax::Program>>;
  std::lock_guard lock(*mu);
  kept->push_back(std::move(program));
  return kept->back().get();
}

}  // namespace morvith::interp
