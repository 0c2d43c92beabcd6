#include "interp/environment.h"

#include <algorithm>
#include <deque>

#include "interp/builtins.h"
#include "interp/tco.h"

namespace morvith::interp {

namespace {

constexpr std::string_view kProgramFrame = "<program>";
// Scopes with more bindings than this get a hash index.
constexpr uint32_t kIndexFrom = 8;

size_t bucketOf(Symbol s, size_t mask) { return (s * 0x9E3779B1u) & mask; }

}  // namespace

const syntax::Position* InternPosition(const syntax::Position& pos) {
  static std::mutex* mu = new std::mutex;
  static auto* store = new std::deque<syntax::Position>;
  std::lock_guard lock(*mu);
  store->push_back(syntax::Position{pos.Line, pos.Column, syntax::InternFilename(pos.Filename)});
  return &store->back();
}

const syntax::Position* StartPosition() {
  static const syntax::Position kStart{1, 1, {}};
  return &kStart;
}

// ---- ProgramState --------------------------------------------------------------------------

ProgramState::ProgramState()
    : mainValidator("", std::make_shared<check::PackageDiscovery>()),
      tcoMetadata(std::make_unique<OptimizationMetadata>()) {}
ProgramState::~ProgramState() = default;

ImportInfo* ProgramState::FindImportLocked(std::string_view alias) {
  for (auto& [name, info] : imports)
    if (name == alias) return info.get();
  return nullptr;
}

ImportInfo* ProgramState::RecordImport(const std::string& alias, const syntax::Position& pos,
                                       Value module) {
  ImportInfo* info = FindImportLocked(alias);
  if (!info) {
    imports.emplace_back(alias, std::make_unique<ImportInfo>());
    info = imports.back().second.get();
  }
  info->Position = pos;
  info->Module = std::move(module);
  info->Used.store(false, std::memory_order_relaxed);
  return info;
}

void ProgramState::MarkUsed(std::string_view alias) {
  std::lock_guard lock(importsMu);
  if (ImportInfo* info = FindImportLocked(alias)) info->Used.store(true, std::memory_order_relaxed);
}

// ---- Creation ------------------------------------------------------------------------------

Environment::Environment() : Traced(kKinds.environment) { Track(); }
Environment::Extras::Extras() = default;
Environment::Extras::~Extras() = default;
Environment::~Environment() {
  for (uint32_t i = 0, n = std::min<uint32_t>(count_, kInline); i < n; ++i) inlineAt(i)->~Binding();
}

void Environment::VisitRefs(value::RefVisitor& visit) const {
  visit(outer_);
  for (uint32_t i = 0; i < count_; ++i) visit(at(i).value);
  if (!extras_) return;
  for (const ModuleEntry& m : extras_->modules) {
    visit(m.module);
    visit(m.packageEnv);
  }
  for (const DeferredCall& d : extras_->defers) {
    visit(d.Function);
    for (const Value& a : d.Arguments) visit(a);
  }
}

void Environment::ClearRefs() {
  for (uint32_t i = 0; i < count_; ++i) at(i).value.reset();
  if (!extras_) return;
  std::vector<ModuleEntry> modules = std::move(extras_->modules);
  std::vector<DeferredCall> defers = std::move(extras_->defers);
  extras_->modules.clear();
  extras_->defers.clear();
}

namespace {

// Freed scopes and frame nodes kept for reuse by this thread, one list per size.
struct FreeBlock {
  FreeBlock* next;
};
struct FreeList {
  FreeBlock* head = nullptr;
  int count = 0;
};
constexpr int kMaxFree = 64;
thread_local FreeList tFreeEnvs;
thread_local FreeList tFreeNodes;
thread_local bool tListsClosed = false;

// Returns the kept blocks when the thread ends.
struct FreeListOwner {
  ~FreeListOwner() {
    for (FreeList* list : {&tFreeEnvs, &tFreeNodes}) {
      while (FreeBlock* b = list->head) {
        list->head = b->next;
        ::operator delete(b);
      }
    }
    tListsClosed = true;  // later frees on this thread go to the allocator
  }
};
thread_local FreeListOwner tFreeListOwner;

void* take(FreeList& list, size_t size) {
  if (FreeBlock* b = list.head) {
    list.head = b->next;
    --list.count;
    return b;
  }
  (void)&tFreeListOwner;  // registers the owner's destructor on this thread
  return ::operator new(size);
}

void give(FreeList& list, void* p) {
  if (list.count < kMaxFree && !tListsClosed) {
    auto* b = static_cast<FreeBlock*>(p);
    b->next = list.head;
    list.head = b;
    ++list.count;
    return;
  }
  ::operator delete(p);
}

}  // namespace

void* Environment::operator new(size_t size) { return take(tFreeEnvs, size); }
void Environment::operator delete(void* p) { give(tFreeEnvs, p); }
void* FrameNode::operator new(size_t size) { return take(tFreeNodes, size); }
void FrameNode::operator delete(void* p) { give(tFreeNodes, p); }

Ref<Environment> Environment::NewRoot() {
  Ref<Environment> env(new Environment());
  env->ownProgram_ = Ref<ProgramState>(new ProgramState());
  env->program_ = env->ownProgram_.get();
  env->topName_ = FrameName{kProgramFrame, {}};
  env->topPos_.store(StartPosition(), std::memory_order_relaxed);
  return env;
}

Ref<Environment> Environment::NewEnclosed(Environment* parent) {
  if (!parent) return NewRoot();
  Ref<Environment> env(new Environment());
  env->outer_ = Ref<Environment>(parent);
  env->program_ = parent->program_;
  env->deferTarget_ = parent->deferTarget_;
  {
    value::ReadAccess access(*parent);
    env->topName_ = parent->topName_;
    env->topPos_.store(parent->topPos_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    env->below_ = parent->below_;
    env->tcoConfig_ = parent->tcoConfig_;
  }
  env->loopDepth_.store(parent->LoopDepth(), std::memory_order_relaxed);
  return env;
}

Ref<Environment> Environment::NewMethodScope(Environment* definition, Environment* caller) {
  Ref<Environment> env = NewEnclosed(caller);
  env->outer_ = Ref<Environment>(definition);
  env->program_ = definition->program_;
  return env;
}

// ---- Bindings ------------------------------------------------------------------------------

const Environment::Binding* Environment::findLarge(Symbol name) const {
  const std::vector<uint32_t>& index = extras_->index;
  if (!index.empty()) {
    size_t mask = index.size() - 1;
    for (size_t b = bucketOf(name, mask);; b = (b + 1) & mask) {
      uint32_t slot = index[b];
      if (slot == 0) return nullptr;
      const Binding& bind = at(slot - 1);
      if (bind.sym == name) return &bind;
    }
  }
  for (uint32_t i = 0; i < kInline; ++i)
    if (inlineAt(i)->sym == name) return inlineAt(i);
  for (const Binding& b : extras_->more)
    if (b.sym == name) return &b;
  return nullptr;
}

void Environment::rebuildIndex() {
  std::vector<uint32_t>& index = extras().index;
  if (count_ <= kIndexFrom) {
    index.clear();
    return;
  }
  size_t buckets = 32;
  while (buckets < count_ * 2) buckets *= 2;
  index.assign(buckets, 0);
  size_t mask = buckets - 1;
  for (uint32_t i = 0; i < count_; ++i) {
    size_t b = bucketOf(at(i).sym, mask);
    while (index[b] != 0) b = (b + 1) & mask;
    index[b] = i + 1;
  }
}

Environment::Binding& Environment::bindLocal(Symbol name) {
  uint32_t i = count_;
  if (i >= kInline) {
    extras().more.emplace_back();
  } else {
    new (inlineAt(i)) Binding();
  }
  ++count_;
  mask_ |= bitOf(name);
  Binding& b = at(i);
  b.sym = name;
  if (count_ > kIndexFrom) {
    std::vector<uint32_t>& index = extras_->index;
    if (index.empty() || count_ * 2 > index.size()) {
      rebuildIndex();
    } else {
      size_t mask = index.size() - 1;
      size_t bucket = bucketOf(name, mask);
      while (index[bucket] != 0) bucket = (bucket + 1) & mask;
      index[bucket] = i + 1;
    }
  }
  return at(i);
}

bool Environment::Get(Symbol name, Value& out) const {
  bool predeclared = IsPredeclared(name);
  if (!value::ConcurrentUse()) [[likely]] {
    for (const Environment* env = this; env; env = env->outer_.get()) {
      if (const Binding* b = env->findLocal(name)) {
        out = b->value;
        return true;
      }
      // Every scope binds the builtins and assert itself.
      if (predeclared) break;
    }
  } else {
    for (const Environment* env = this; env; env = env->outer_.get()) {
      value::ReadAccess access(*env);
      if (const Binding* b = env->findLocal(name)) {
        out = b->value;
        return true;
      }
      if (predeclared) break;
    }
  }
  if (!predeclared) return false;
  out = PredeclaredValue(name);
  return true;
}

void Environment::Set(Symbol name, Value value) {
  value::WriteAccess access(*this);
  Binding* b = findLocal(name);
  if (!b) b = &bindLocal(name);
  b->value = std::move(value);
}

void Environment::Update(Symbol name, Value value) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    {
      value::WriteAccess access(*env);
      if (Binding* b = env->findLocal(name)) {
        b->value = std::move(value);
        return;
      }
    }
    if (IsPredeclared(name)) break;
  }
  Set(name, std::move(value));
}

void Environment::Delete(Symbol name) {
  value::WriteAccess access(*this);
  uint32_t at_ = count_;
  for (uint32_t i = 0; i < count_; ++i) {
    if (at(i).sym == name) {
      at_ = i;
      break;
    }
  }
  if (at_ == count_) return;
  for (uint32_t i = at_; i + 1 < count_; ++i) at(i) = std::move(at(i + 1));
  --count_;
  if (count_ >= kInline) {
    extras_->more.pop_back();
  } else {
    inlineAt(count_)->~Binding();
  }
  if (extras_) rebuildIndex();
  mask_ = 0;
  for (uint32_t i = 0; i < count_; ++i) mask_ |= bitOf(at(i).sym);
}

void Environment::SetConst(Symbol name, Value value) {
  value::WriteAccess access(*this);
  Binding* b = findLocal(name);
  if (!b) b = &bindLocal(name);
  b->value = std::move(value);
  b->isConst = true;
}

bool Environment::IsConst(Symbol name) const {
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    if (const Binding* b = env->findLocal(name); b && b->isConst) return true;
  }
  return false;
}

Value Environment::UpdateConst(Symbol name, Value value) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    {
      value::WriteAccess access(*env);
      if (Binding* b = env->findLocal(name)) {
        if (b->isConst) {
          return MakePlainError("cannot assign to const variable '" + SymbolName(name) + "'");
        }
        b->value = std::move(value);
        return Value();
      }
    }
    if (IsPredeclared(name)) break;
  }
  Set(name, std::move(value));
  return Value();
}

Value* Environment::NearestBinding(Symbol name, bool& isConst) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    if (Binding* b = env->findLocal(name)) {
      isConst = b->isConst;
      return &b->value;
    }
    if (IsPredeclared(name)) break;
  }
  return nullptr;
}

std::vector<std::pair<std::string, Value>> Environment::SnapshotBindings() const {
  std::vector<std::pair<std::string, Value>> out;
  std::vector<Symbol> seen;
  auto add = [&](Symbol s, const Value& v) {
    if (std::find(seen.begin(), seen.end(), s) != seen.end()) return;
    seen.push_back(s);
    out.emplace_back(SymbolName(s), v);
  };
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    for (uint32_t i = 0; i < env->count_; ++i) add(env->at(i).sym, env->at(i).value);
    for (Symbol s = kFirstBuiltinSymbol; s <= kLastPredeclaredSymbol; ++s) {
      add(s, PredeclaredValue(s));
    }
  }
  return out;
}

// ---- Call stack ----------------------------------------------------------------------------

void Environment::PushFrame(FrameName name, const syntax::Position* pos) {
  value::WriteAccess access(*this);
  uint32_t depth = below_ ? below_->depth + 1 : 1;
  const syntax::Position* top = topPos_.load(std::memory_order_relaxed);
  below_ = Ref<FrameNode>(new FrameNode(topName_, top, std::move(below_), depth));
  topName_ = name;
  topPos_.store(pos, std::memory_order_relaxed);
}

void Environment::PopFrame() {
  value::WriteAccess access(*this);
  if (!below_) return;
  Ref<FrameNode> node = std::move(below_);
  topName_ = node->name;
  topPos_.store(node->pos, std::memory_order_relaxed);
  below_ = node->below;
}

std::vector<StackFrame> Environment::GetStackTrace() const {
  std::vector<StackFrame> frames;
  value::ReadAccess access(*this);
  frames.push_back(StackFrame{topName_.Text(), *topPos_.load(std::memory_order_relaxed)});
  for (const FrameNode* n = below_.get(); n; n = n->below.get()) {
    frames.push_back(StackFrame{n->name.Text(), *n->pos});
  }
  std::reverse(frames.begin(), frames.end());
  return frames;
}

size_t Environment::FrameCount() const {
  value::ReadAccess access(*this);
  return below_ ? below_->depth + 1 : 1;
}

StackFrame Environment::TopFrame() const {
  value::ReadAccess access(*this);
  return StackFrame{topName_.Text(), *topPos_.load(std::memory_order_relaxed)};
}

void Environment::SetProgramFilename(std::string_view file) {
  value::WriteAccess access(*this);
  auto withFile = [&](const syntax::Position* p) {
    syntax::Position q = *p;
    q.Filename = syntax::FileName(file);
    return InternPosition(q);
  };
  if (!below_) {
    topPos_.store(withFile(topPos_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    return;
  }
  // Rebuild the list with a new bottom entry; the frames above keep their own positions.
  std::vector<const FrameNode*> nodes;
  for (const FrameNode* n = below_.get(); n; n = n->below.get()) nodes.push_back(n);
  Ref<FrameNode> rebuilt;
  for (size_t i = nodes.size(); i-- > 0;) {
    const FrameNode* n = nodes[i];
    const syntax::Position* pos = i + 1 == nodes.size() ? withFile(n->pos) : n->pos;
    rebuilt = Ref<FrameNode>(new FrameNode(n->name, pos, std::move(rebuilt), n->depth));
  }
  below_ = std::move(rebuilt);
}

std::string_view Environment::ProgramFilename() const {
  value::ReadAccess access(*this);
  const syntax::Position* pos = topPos_.load(std::memory_order_relaxed);
  for (const FrameNode* n = below_.get(); n; n = n->below.get()) pos = n->pos;
  return pos->Filename;
}

// ---- Modules -------------------------------------------------------------------------------

void Environment::AddModule(const std::string& alias, Value module, Ref<Environment> packageEnv,
                            ImportInfo* import) {
  program_->NoteModule(Intern(alias));
  value::WriteAccess access(*this);
  std::vector<ModuleEntry>& modules = extras().modules;
  for (ModuleEntry& e : modules) {
    if (e.alias == alias) {
      e.module = std::move(module);
      e.packageEnv = std::move(packageEnv);
      e.import = import;
      return;
    }
  }
  modules.push_back(ModuleEntry{alias, std::move(module), std::move(packageEnv), import});
}

bool Environment::FindModule(std::string_view alias, Value* module, Ref<Environment>* packageEnv,
                             ImportInfo** import) const {
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    if (!env->extras_) continue;
    for (const ModuleEntry& e : env->extras_->modules) {
      if (e.alias != alias) continue;
      if (module) *module = e.module;
      if (packageEnv) *packageEnv = e.packageEnv;
      if (import) *import = e.import;
      return true;
    }
  }
  // Every scope has `assert` among its modules.
  if (alias == "assert" && !AssertModule().isNull()) {
    if (module) *module = AsModuleObject(AssertModule())->ModuleValue();
    if (packageEnv) *packageEnv = nullptr;
    if (import) *import = nullptr;
    return true;
  }
  return false;
}

bool Environment::HasPendingDefers() const {
  value::ReadAccess access(*this);
  return extras_ && !extras_->defers.empty();
}

void Environment::ReuseTopFrame(FrameName name, const syntax::Position* pos) {
  value::WriteAccess access(*this);
  topName_ = name;
  if (pos) topPos_.store(pos, std::memory_order_relaxed);
}

TcoState& Environment::Tco() {
  value::WriteAccess access(*this);
  Extras& x = extras();
  if (!x.tco) x.tco = std::make_unique<TcoState>(this);
  return *x.tco;
}

}  // namespace morvith::interp
