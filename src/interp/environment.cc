/*
 * Implements the interpreter's scopes: where names are bound and looked up, how a scope's memory
 * is recycled, and how call stacks and module aliases hang off it. A name lives either in a slot
 * fixed by the scope's layout or in a list of named bindings, and lookups try the slot first, then
 * the list, then the enclosing scope. A call takes its names from the scope that defined the
 * function but its stack from the caller, as a linked list of shared frame nodes. That list may be
 * left unmade for a while, so code that reads the frames below the top calls makeFrames first.
 * Access guards protect scopes that several threads can reach.
 */
#include "interp/environment.h"

#include <algorithm>
#include <array>
#include <deque>

#include "base/per_thread.h"
#include "interp/builtins.h"
#include "interp/ir.h"
#include "interp/tco.h"

namespace morvith::interp {

namespace {

constexpr std::string_view kProgramFrame = "<program>";
// Scopes with more named bindings than this get a hash index.
constexpr size_t kIndexFrom = 8;

// The mask must be a power of two minus one, which holds because the index starts at 32 buckets
// and grows by doubling.
size_t bucketOf(Symbol s, size_t mask) { return (s * 0x9E3779B1u) & mask; }
// Names whose numbers differ by a multiple of 64 share a bit: 3 and 67 both give bit 3. A clear
// bit therefore proves a name absent, while a set one only says it may be there.
uint64_t bitOf(Symbol name) { return uint64_t{1} << (name & 63); }

// A top level is looked up by name, once for every call of a function it binds from inside
// another: a small cache per thread remembers where in a scope's named bindings a name was
// found. An entry holds while the list keeps its order, which its stamp tells.
std::atomic<uint64_t> gStamps{0};
// See Environment::ModuleEpoch.
std::atomic<uint64_t> gModuleEpoch{1};
// Stamps start at 1, so the zero in an unused cache entry matches no scope. No stamp is handed out
// twice, so an entry left by a freed scope cannot match a new one that got the same address.
uint64_t newStamp() { return gStamps.fetch_add(1, std::memory_order_relaxed) + 1; }

// A hit needs the owner, stamp and symbol to agree. The entry remembers a position and not a
// value, so assigning to a binding does not make it stale; adding or deleting one does, through
// the stamp.
struct NameCacheEntry {
  static constexpr uint32_t kAbsent = UINT32_MAX;  // the scope has no binding of the name
  const void* owner = nullptr;
  uint64_t stamp = 0;
  Symbol sym = kNoSymbol;
  uint32_t index = 0;
};
// Must stay a power of two: nameCacheEntry masks with this number less one.
constexpr size_t kNameCacheSize = 256;
thread_local base::PerThread<std::array<NameCacheEntry, kNameCacheSize>> tNameCache;

// Each pair of owner and name has one possible place, and pairs that collide overwrite each other,
// which costs a repeated lookup but not a wrong answer. The shift drops low address bits, which
// hardly vary between allocated objects.
NameCacheEntry& nameCacheEntry(const void* owner, Symbol sym) {
  return tNameCache.get()[((reinterpret_cast<uintptr_t>(owner) >> 4) ^ (sym * 0x9E3779B1u)) &
                    (kNameCacheSize - 1)];
}

}  // namespace

// The position lives until the process ends, and a deque keeps its elements in place as it grows,
// so frames can hold the bare pointer. Equal positions are not merged: each call stores another
// one, so this does not belong on a path run for every call.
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

// The caller holds importsMu, as MarkUsed does. Returns null for an unknown alias.
ImportInfo* ProgramState::FindImportLocked(std::string_view alias) {
  for (auto& [name, info] : imports)
    if (name == alias) return info.get();
  return nullptr;
}

// Importing an alias again updates the record in place and marks it unused. Records are held by
// pointer, so an ImportInfo* kept in a module entry stays good while the list grows.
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

// Claims the first free place in a small fixed table without a lock. A failed exchange loads the
// occupant into `seen`, so a name already noted ends the loop as well. When other names hold every
// place, the flag says that the table is no longer complete.
void ProgramState::NoteModule(Symbol name) {
  aliasBits_.fetch_or(uint64_t{1} << (name & 63), std::memory_order_relaxed);
  for (std::atomic<Symbol>& a : aliases_) {
    Symbol seen = kNoSymbol;
    if (a.compare_exchange_strong(seen, name) || seen == name) return;
  }
  manyAliases_.store(true);
}

void ProgramState::MarkUsed(std::string_view alias) {
  std::lock_guard lock(importsMu);
  if (ImportInfo* info = FindImportLocked(alias)) info->Used.store(true, std::memory_order_relaxed);
}

// ---- Memory --------------------------------------------------------------------------------

namespace {

// Freed scopes and frame nodes kept for reuse by this thread, one list per size class. A scope
// is its object, then its slots and their flags; the class is kept in a word in front of it.
struct FreeBlock {
  // The link is written over the start of the freed block itself, so a kept block costs no extra
  // memory but loses its first word.
  FreeBlock* next;
};
struct FreeList {
  FreeBlock* head = nullptr;
  int count = 0;
};
// The limit is for each list; blocks freed beyond it go back to the allocator.
constexpr int kMaxFree = 64;
// Scope classes by slot count: up to 2, 4, 8, 16, 32; more slots are allocated as they come.
constexpr size_t kScopeClasses = 5;
constexpr size_t kUnclassed = kScopeClasses;
thread_local FreeList tFreeScopes[kScopeClasses];
thread_local FreeList tFreeNodes;
// A plain bool needs no destructor, so give can still read it after the lists were drained at
// thread exit.
thread_local bool tListsClosed = false;

// Returns the kept blocks when the thread ends.
struct FreeListOwner {
  ~FreeListOwner() {
    auto drain = [](FreeList& list) {
      while (FreeBlock* b = list.head) {
        list.head = b->next;
        ::operator delete(b);
      }
    };
    for (FreeList& list : tFreeScopes) drain(list);
    drain(tFreeNodes);
    tListsClosed = true;  // later frees on this thread go to the allocator
  }
};
thread_local FreeListOwner tFreeListOwner;

// The size matters only when the list is empty: a kept block is handed out unchecked, so a list
// must hold blocks of one size.
void* take(FreeList& list, size_t size) {
  if (FreeBlock* b = list.head) {
    list.head = b->next;
    --list.count;
    return b;
  }
  (void)&tFreeListOwner;  // registers the owner's destructor on this thread
  return ::operator new(size);
}

// The block joins the list of the thread that frees it, which need not be the one that allocated
// it.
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

// Five slots, for example, pass over the classes of 2 and 4 and land in class 2, which has room
// for 8; 33 slots fit no class.
size_t classOf(size_t slots) {
  for (size_t c = 0; c < kScopeClasses; ++c)
    if (slots <= (size_t{2} << c)) return c;
  return kUnclassed;
}

// The class word gets a whole unit of the strictest standard alignment, so the object behind it is
// aligned as an ordinary allocation would be.
constexpr size_t kHeader = alignof(std::max_align_t);

// Each slot costs one Value and one flag byte.
size_t scopeBytes(size_t slots) {
  return kHeader + sizeof(Environment) + slots * (sizeof(Value) + 1);
}

}  // namespace

// The room is rounded up to the full class, so a block made for 5 slots can later serve a scope
// with 8. Only the slot count decides the size.
void* Environment::operator new(size_t size, size_t slots) {
  size_t c = classOf(slots);
  size_t room = c == kUnclassed ? slots : (size_t{2} << c);
  (void)size;
  // A recycled block has its first word overwritten by the free list's link, so the class is
  // stored again on each allocation.
  void* raw = c == kUnclassed ? ::operator new(scopeBytes(room)) : take(tFreeScopes[c], scopeBytes(room));
  *static_cast<size_t*>(raw) = c;
  return static_cast<std::byte*>(raw) + kHeader;
}

void Environment::operator delete(void* p) {
  void* raw = static_cast<std::byte*>(p) - kHeader;
  // The class is read before the block is given back, since give overwrites it.
  size_t c = *static_cast<size_t*>(raw);
  if (c == kUnclassed) {
    ::operator delete(raw);
  } else {
    give(tFreeScopes[c], raw);
  }
}

void* FrameNode::operator new(size_t size) { return take(tFreeNodes, size); }
void FrameNode::operator delete(void* p) { give(tFreeNodes, p); }

// ---- Creation ------------------------------------------------------------------------------

Environment::Environment(const ScopeLayout* layout, Value* slots, uint8_t* flags)
    : Traced(kKinds.environment), layout_(layout), slots_(slots), flags_(flags) {}

Environment::Extras::Extras() : stamp(newStamp()) {}
Environment::Extras::~Extras() = default;

// The slots were constructed by hand inside the scope's own block, so they are destroyed by hand
// too; the flags are plain bytes and need nothing.
Environment::~Environment() {
  if (layout_) {
    for (uint32_t i = 0, n = layout_->size(); i < n; ++i) slots_[i].~Value();
  }
}

// Without a layout the scope has no slots and binds by name only. Otherwise every slot starts as
// kUnbound, which lookups treat as no binding at all and which is distinct from a variable holding
// null.
Ref<Environment> Environment::make(const ScopeLayout* layout) {
  size_t n = layout ? layout->size() : 0;
  // The slots and flags follow the object in the same block.
  void* memory = operator new(sizeof(Environment), n);
  auto* slots = reinterpret_cast<Value*>(static_cast<std::byte*>(memory) + sizeof(Environment));
  auto* flags = reinterpret_cast<uint8_t*>(slots + n);
  // The slots must hold live Values before the scope is used: later writes assign to them, and the
  // destructor destroys each one.
  for (size_t i = 0; i < n; ++i) {
    new (slots + i) Value(kUnbound);
    flags[i] = 0;
  }
  // The global placement form is needed because the class's own operator new takes a slot count.
  return Ref<Environment>(::new (memory) Environment(layout, slots, flags));
}

// Reports the values and scopes held here to the tracer. A new member that holds such references
// has to be added here, or what it keeps alive goes unseen.
void Environment::VisitRefs(value::RefVisitor& visit) const {
  visit(outer_);
  if (layout_) {
    for (uint32_t i = 0, n = layout_->size(); i < n; ++i) visit(slots_[i]);
  }
  if (!extras_) return;
  for (const Binding& b : extras_->bindings) visit(b.value);
  for (const ModuleEntry& m : extras_->modules) {
    visit(m.module);
    visit(m.packageEnv);
  }
  for (const DeferredCall& d : extras_->defers) {
    visit(d.Function);
    for (const Value& a : d.Arguments) visit(a);
  }
}

// Drops held values so that scopes referring to each other can be freed. Named bindings keep their
// names and order, so the index and the stamp remain valid.
void Environment::ClearRefs() {
  if (layout_) {
    for (uint32_t i = 0, n = layout_->size(); i < n; ++i) slots_[i] = kUnbound;
  }
  if (!extras_) return;
  for (Binding& b : extras_->bindings) b.value.reset();
  // Modules and deferred calls move into locals that die on return, when the scope's own lists are
  // already empty; whatever their release sets off finds no half-cleared list.
  std::vector<ModuleEntry> modules = std::move(extras_->modules);
  if (!modules.empty()) gModuleEpoch.fetch_add(1, std::memory_order_relaxed);
  std::vector<DeferredCall> defers = std::move(extras_->defers);
  extras_->modules.clear();
  extras_->defers.clear();
}

// The walk outward stops at the first captured scope, because those around it were marked when it
// was. Frames are made first, since a kept scope can outlive the caller they would be made from.
void Environment::markCapturedSlow() {
  // The scopes around a kept scope can be reached through it.
  for (Environment* env = this; env && !env->captured_; env = env->outer_.get()) {
    env->makeFrames();
    env->captured_ = true;
    env->Track();
  }
}

// The root owns the ProgramState. Inner scopes copy only the bare pointer and rely on their chain
// of outer scopes to keep the root alive.
Ref<Environment> Environment::NewRoot() {
  Ref<Environment> env = make(nullptr);
  env->ownProgram_ = Ref<ProgramState>(new ProgramState());
  env->program_ = env->ownProgram_.get();
  env->topName_ = FrameName{kProgramFrame, {}};
  env->topPos_.store(StartPosition(), std::memory_order_relaxed);
  env->MarkCaptured();  // what a program defines keeps its top level
  return env;
}

// Shares the parent's frame list instead of copying it, so the cost does not grow with the depth
// of the stack. Later pushes and pops here leave the parent's frames alone.
void Environment::copyStackFrom(const Environment* parent) {
  parent->makeFrames();
  value::ReadAccess access(*parent);
  // While blocks held by the parent run, its top frame is theirs: what the parent's own scope
  // would show is the frame as it was when they began.
  if (parent->heldDepth_ > 0 && parent->captured_) {
    topName_ = parent->ownName_;
    topPos_.store(parent->ownPos_, std::memory_order_relaxed);
    below_ = parent->ownBelow_;
  } else {
    topName_ = parent->topName_;
    topPos_.store(parent->topPos_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    below_ = parent->below_;
  }
  tcoConfig_ = parent->tcoConfig_;
}

// Keeps the frame that copyStackFrom and startFrames show for this scope while blocks held by it
// have changed its top frame.
void Environment::saveOwnFrame() {
  makeFrames();
  value::WriteAccess access(*this);
  ownName_ = topName_;
  ownPos_ = topPos_.load(std::memory_order_relaxed);
  ownBelow_ = below_;
}

Ref<Environment> Environment::NewEnclosed(Environment* parent) {
  if (!parent) return NewRoot();
  return NewScope(parent, nullptr);
}

// A block inherits the stack, the defer target and the loop depth of its parent, so a block inside
// a loop still counts as being in that loop.
Ref<Environment> Environment::NewScope(Environment* parent, const ScopeLayout* layout) {
  Ref<Environment> env = make(layout);
  env->outer_ = Ref<Environment>(parent);
  env->program_ = parent->program_;
  env->deferTarget_ = parent->deferTarget_;
  env->copyStackFrom(parent);
  env->loopDepth_.store(parent->LoopDepth(), std::memory_order_relaxed);
  return env;
}

// The two parents differ in purpose: `definition` resolves names, `stackFrom` supplies the frames,
// loop depth and tail-call settings.
Ref<Environment> Environment::NewCall(Environment* definition, Environment* stackFrom,
                                      const ScopeLayout* layout, std::string_view name) {
  Ref<Environment> env = make(layout);
  env->startCall(definition, stackFrom, name);
  return env;
}

// Parked scopes are chained through outer_. The list must not be empty; adopt and leak pass
// ownership along without changing any count, so the head's own reference becomes the returned
// one.
Ref<Environment> Environment::TakeParked(ParkedScopes& parked) {
  Ref<Environment> env = Ref<Environment>::adopt(parked.head);
  parked.head = env->outer_.leak();
  --parked.count;
  return env;
}

// There is no layout parameter: the parked scope keeps the layout it was made with, so the list
// must hold scopes that fit the function being called.
Ref<Environment> Environment::ReuseCall(ParkedScopes& parked, Environment* definition,
                                        Environment* stackFrom, std::string_view name) {
  Ref<Environment> env = TakeParked(parked);
  env->startCall(definition, stackFrom, name);
  return env;
}

void Environment::ParkCall(Ref<Environment> scope, ParkedScopes& parked) noexcept {
  ParkOrRelease(scope.leak(), parked);
}

void Environment::releaseCall(Environment* env) noexcept {
  // Something else may keep the scope: its frames are made while the caller's still stand.
  env->makeFrames();
  env->release();
}

void Environment::startCall(Environment* definition, Environment* stackFrom,
                            std::string_view name) {
  EncloseCall(definition);
  startFrames(stackFrom, name);
}

void Environment::startFrames(Environment* stackFrom, std::string_view name) {
  Environment* env = this;
  env->loopDepth_.store(stackFrom->LoopDepth(), std::memory_order_relaxed);
  env->tcoConfig_ = stackFrom->tcoConfig_;
  env->lazyFrom_ = nullptr;
  // Must come before below_ is read, which is not filled in while the caller's frames are still
  // unmade.
  stackFrom->makeFrames();
  // The call's frame goes on top of the caller's stack as it stands. The node for the frames
  // below is made once while the stack it copies stays the same (a recursion, a loop of calls).
  if (!value::ConcurrentUse()) [[likely]] {
    // The caller's frames are read where they stand; a reused scope may hold the node already.
    const bool held = stackFrom->heldDepth_ > 0 && stackFrom->captured_;
    const FrameName& belowName = held ? stackFrom->ownName_ : stackFrom->topName_;
    const syntax::Position* belowPos =
        held ? stackFrom->ownPos_ : stackFrom->topPos_.load(std::memory_order_relaxed);
    const FrameNode* belowList = held ? stackFrom->ownBelow_.get() : stackFrom->below_.get();
    // Names are compared by address and length, not by text. Equal text stored elsewhere merely
    // misses and costs a new node.
    auto matches = [&](const FrameNode* c) {
      return c && c->pos == belowPos && c->below.get() == belowList &&
             c->name.first.data() == belowName.first.data() &&
             c->name.first.size() == belowName.first.size() &&
             c->name.second.data() == belowName.second.data() &&
             c->name.second.size() == belowName.second.size();
    };
    if (!matches(env->below_.get())) {
      const Ref<FrameNode>* found = nullptr;
      for (const Ref<FrameNode>& kept : stackFrom->callNodes_) {
        if (matches(kept.get())) {
          found = &kept;
          break;
        }
      }
      if (found) {
        env->below_ = *found;
      } else {
        // The node counts itself: a caller with nothing below gives depth 1, and the new call then
        // reports two frames, the node and its own top.
        uint32_t depth = belowList ? belowList->depth + 1 : 1;
        Ref<FrameNode> node(new FrameNode(belowName, belowPos,
                                          Ref<FrameNode>(const_cast<FrameNode*>(belowList)), depth));
        // The kept nodes are replaced in turn, so a few call sites alternating in one caller can
        // each find theirs again.
        uint8_t& older = stackFrom->olderCallNode_;
        stackFrom->callNodes_[older] = node;
        older = (older + 1) % kCallNodes;
        env->below_ = std::move(node);
      }
    }
  } else {
    // With other threads about, the caller's frames are copied under its guard and the node is
    // made after the guard is released. The caller's kept nodes are left alone, as a read guard
    // does not allow changing them.
    FrameName belowName;
    const syntax::Position* belowPos;
    Ref<FrameNode> belowList;
    {
      value::ReadAccess access(*stackFrom);
      if (stackFrom->heldDepth_ > 0 && stackFrom->captured_) {
        belowName = stackFrom->ownName_;
        belowPos = stackFrom->ownPos_;
        belowList = stackFrom->ownBelow_;
      } else {
        belowName = stackFrom->topName_;
        belowPos = stackFrom->topPos_.load(std::memory_order_relaxed);
        belowList = stackFrom->below_;
      }
    }
    uint32_t depth = belowList ? belowList->depth + 1 : 1;
    env->below_ = Ref<FrameNode>(new FrameNode(belowName, belowPos, std::move(belowList), depth));
  }
  env->topName_ = FrameName{name, {}};
  env->topPos_.store(StartPosition(), std::memory_order_relaxed);
}

// ---- Bindings by name ----------------------------------------------------------------------

int64_t Environment::ownSlot(Symbol name) const noexcept {
  // Depth 0 marks the scope's own names; slots of deeper blocks that share the layout are passed
  // over. The slot may still be unbound, which callers check.
  if (!layout_) return -1;
  const std::vector<Symbol>& names = layout_->names;
  for (uint32_t i = 0, n = layout_->size(); i < n; ++i) {
    if (names[i] == name && layout_->depths[i] == 0) return i;
  }
  return -1;
}

// Picks the deepest bound slot: if a name is bound at depths 0 and 2, the one at depth 2 is
// returned, and once that is unbound the one at 0.
int64_t Environment::activeSlot(Symbol name) const noexcept {
  if (!layout_) return -1;
  int64_t best = -1;
  int bestDepth = -1;
  for (uint32_t i = 0, n = layout_->size(); i < n; ++i) {
    if (layout_->names[i] != name || IsUnbound(slots_[i])) continue;
    if (layout_->depths[i] > bestDepth) {
      best = i;
      bestDepth = layout_->depths[i];
    }
  }
  return best;
}

const Environment::Binding* Environment::findNamed(Symbol name) const {
  if (!extras_ || !(extras_->mask & bitOf(name))) return nullptr;
  const std::vector<Binding>& bindings = extras_->bindings;
  const std::vector<uint32_t>& index = extras_->index;
  // Index entries are positions plus one, leaving zero for an empty bucket. The index is at most
  // half full, so the probe is sure to meet an empty bucket and end.
  if (!index.empty()) {
    size_t mask = index.size() - 1;
    for (size_t b = bucketOf(name, mask);; b = (b + 1) & mask) {
      uint32_t slot = index[b];
      if (slot == 0) return nullptr;
      if (bindings[slot - 1].sym == name) return &bindings[slot - 1];
    }
  }
  for (const Binding& b : bindings)
    if (b.sym == name) return &b;
  return nullptr;
}

// The position holds until a binding is deleted, which shifts those after it.
int64_t Environment::NamedIndex(Symbol name) const noexcept {
  const Binding* b = findNamed(name);
  return b ? b - extras_->bindings.data() : -1;
}

// An unbound slot does not end the search, since the name may still be among the named bindings.
// Either output may be null. Callers hold the scope's guard.
bool Environment::findHere(Symbol name, bool innermost, Value* out, bool* isConst) const {
  int64_t slot = innermost ? activeSlot(name) : ownSlot(name);
  if (slot >= 0 && !IsUnbound(slots_[slot])) {
    if (out) *out = slots_[slot];
    if (isConst) *isConst = flags_[slot] != 0;
    return true;
  }
  if (const Binding* b = findNamed(name)) {
    if (out) *out = b->value;
    if (isConst) *isConst = b->isConst;
    return true;
  }
  return false;
}

void Environment::rebuildIndex() {
  std::vector<uint32_t>& index = extras_->index;
  const std::vector<Binding>& bindings = extras_->bindings;
  if (bindings.size() <= kIndexFrom) {
    index.clear();
    return;
  }
  // Nine bindings get 32 buckets; the seventeenth needs 34 and so doubles them to 64.
  size_t buckets = 32;
  while (buckets < bindings.size() * 2) buckets *= 2;
  index.assign(buckets, 0);
  size_t mask = buckets - 1;
  for (size_t i = 0; i < bindings.size(); ++i) {
    size_t b = bucketOf(bindings[i].sym, mask);
    while (index[b] != 0) b = (b + 1) & mask;
    index[b] = static_cast<uint32_t>(i + 1);
  }
}

// The caller holds the write guard and has checked that the name is not yet bound, since no
// duplicate is looked for. The returned reference lasts until the next binding is added or
// removed.
Environment::Binding& Environment::bindNamed(Symbol name) {
  Extras& x = extras();
  x.bindings.emplace_back();
  x.bindings.back().sym = name;
  x.mask |= bitOf(name);
  // Positions do not move here, but a cached note that this name is absent must stop matching.
  x.stamp = newStamp();
  size_t count = x.bindings.size();
  if (count > kIndexFrom) {
    if (x.index.empty() || count * 2 > x.index.size()) {
      rebuildIndex();
    } else {
      size_t mask = x.index.size() - 1;
      size_t bucket = bucketOf(name, mask);
      while (x.index[bucket] != 0) bucket = (bucket + 1) & mask;
      x.index[bucket] = static_cast<uint32_t>(count);
    }
  }
  return x.bindings.back();
}

bool Environment::Get(Symbol name, Value& out) const {
  if (!layout_ && extras_ && !Shared()) {
    // A scope binding by name only, on one thread: its named bindings are all it has.
    const Extras& x = *extras_;
    // Restricted to scopes without a layout because a slot would take precedence over the cached
    // binding, and to one thread because nothing is guarded on this path.
    NameCacheEntry& c = nameCacheEntry(&x, name);
    if (c.owner == &x && c.stamp == x.stamp && c.sym == name &&
        c.index != NameCacheEntry::kAbsent) [[likely]] {
      out = x.bindings[c.index].value;
      return true;
    }
    if (const Binding* b = findNamed(name)) {
      c = NameCacheEntry{&x, x.stamp, name, static_cast<uint32_t>(b - x.bindings.data())};
      out = b->value;
      return true;
    }
  }
  // A predeclared name is looked for in this scope alone: its own rebinding wins, otherwise the
  // builtin does, even if an outer scope has rebound the name.
  bool predeclared = IsPredeclared(name);
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    if (env->findHere(name, false, &out, nullptr)) return true;
    // Every scope binds the builtins and assert itself.
    if (predeclared) break;
  }
  if (!predeclared) return false;
  out = PredeclaredValue(name);
  return true;
}

// Unlike Get, this sees bindings of the blocks now active in this scope's slots; from the next
// scope outward only the scopes' own names count. The guard is released before going outward.
bool Environment::GetHere(Symbol name, Value& out) const {
  {
    value::ReadAccess access(*this);
    if (findHere(name, true, &out, nullptr)) return true;
  }
  if (IsPredeclared(name)) {
    out = PredeclaredValue(name);
    return true;
  }
  return outer_ && outer_->Get(name, out);
}

// Binds in this scope without looking outward. An existing constant of that name is replaced and
// becomes an ordinary variable.
void Environment::Set(Symbol name, Value value) {
  value::WriteAccess access(*this);
  if (int64_t slot = ownSlot(name); slot >= 0) {
    slots_[slot] = std::move(value);
    flags_[slot] = 0;
    return;
  }
  Binding* b = const_cast<Binding*>(findNamed(name));
  if (!b) b = &bindNamed(name);
  b->value = std::move(value);
  b->isConst = false;
}

void Environment::SetConst(Symbol name, Value value) {
  value::WriteAccess access(*this);
  if (int64_t slot = ownSlot(name); slot >= 0) {
    slots_[slot] = std::move(value);
    flags_[slot] = 1;
    return;
  }
  Binding* b = const_cast<Binding*>(findNamed(name));
  if (!b) b = &bindNamed(name);
  b->value = std::move(value);
  b->isConst = true;
}

// Assigns to the nearest binding and returns null, or an Error if that binding is constant. With
// no binding found, the name is bound in this scope.
Value Environment::UpdateConst(Symbol name, Value value) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    {
      value::WriteAccess access(*env);
      if (int64_t slot = env->ownSlot(name); slot >= 0 && !IsUnbound(env->slots_[slot])) {
        if (env->flags_[slot]) {
          return MakePlainError("cannot assign to const variable '" + SymbolName(name) + "'");
        }
        env->slots_[slot] = std::move(value);
        return Value();
      }
      if (Binding* b = const_cast<Binding*>(env->findNamed(name))) {
        if (b->isConst) {
          return MakePlainError("cannot assign to const variable '" + SymbolName(name) + "'");
        }
        b->value = std::move(value);
        return Value();
      }
    }
    // Outer scopes are not searched for a predeclared name, so assigning to one that is not
    // rebound here makes a new binding here.
    if (IsPredeclared(name)) break;
  }
  Set(name, std::move(value));
  return Value();
}

// The same walk as UpdateConst, but a constant is overwritten too and keeps its flag.
void Environment::Update(Symbol name, Value value) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    {
      value::WriteAccess access(*env);
      if (int64_t slot = env->ownSlot(name); slot >= 0 && !IsUnbound(env->slots_[slot])) {
        env->slots_[slot] = std::move(value);
        return;
      }
      if (Binding* b = const_cast<Binding*>(env->findNamed(name))) {
        b->value = std::move(value);
        return;
      }
    }
    if (IsPredeclared(name)) break;
  }
  Set(name, std::move(value));
}

// Affects this scope alone and clears both places a name can live in, so a leftover named binding
// cannot show through an emptied slot.
void Environment::Delete(Symbol name) {
  value::WriteAccess access(*this);
  if (int64_t slot = ownSlot(name); slot >= 0) {
    slots_[slot] = kUnbound;
    flags_[slot] = 0;
  }
  if (!extras_) return;
  std::vector<Binding>& bindings = extras_->bindings;
  auto it = std::find_if(bindings.begin(), bindings.end(),
                         [&](const Binding& b) { return b.sym == name; });
  if (it == bindings.end()) return;
  bindings.erase(it);
  // Erasing shifted the later bindings, so cached positions and the index are both out of date.
  extras_->stamp = newStamp();
  rebuildIndex();
  // Rebuilt from nothing, because a remaining name may share the deleted one's bit.
  extras_->mask = 0;
  for (const Binding& b : bindings) extras_->mask |= bitOf(b.sym);
}

// The nearest binding decides: a variable that shadows an outer constant gives false, as does a
// name bound nowhere.
bool Environment::IsConst(Symbol name) const {
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    bool isConst = false;
    if (env->findHere(name, false, nullptr, &isConst)) return isConst;
  }
  return false;
}

// Takes no guard, so the caller must know that no other thread is using these scopes. The pointer
// goes stale when named bindings are added or removed. Null means unbound, also for a builtin that
// was not rebound here.
Value* Environment::NearestBinding(Symbol name, bool& isConst) {
  for (Environment* env = this; env; env = env->outer_.get()) {
    if (int64_t slot = env->ownSlot(name); slot >= 0 && !IsUnbound(env->slots_[slot])) {
      isConst = env->flags_[slot] != 0;
      return &env->slots_[slot];
    }
    if (Binding* b = const_cast<Binding*>(env->findNamed(name))) {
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
  // Scopes are visited from the inside out, so keeping the first value seen for a name keeps the
  // one that shadows the others.
  auto add = [&](Symbol s, const Value& v) {
    if (std::find(seen.begin(), seen.end(), s) != seen.end()) return;
    seen.push_back(s);
    out.emplace_back(SymbolName(s), v);
  };
  for (const Environment* env = this; env; env = env->outer_.get()) {
    value::ReadAccess access(*env);
    if (env->layout_) {
      for (uint32_t i = 0, n = env->layout_->size(); i < n; ++i) {
        if (env->layout_->depths[i] == 0 && !IsUnbound(env->slots_[i])) {
          add(env->layout_->names[i], env->slots_[i]);
        }
      }
    }
    if (env->extras_) {
      for (const Binding& b : env->extras_->bindings) add(b.sym, b.value);
    }
    // Added after this scope's own bindings and before any outer scope's, so the snapshot agrees
    // with Get about rebound builtins.
    for (Symbol s = kFirstBuiltinSymbol; s <= kLastPredeclaredSymbol; ++s) {
      add(s, PredeclaredValue(s));
    }
  }
  return out;
}

// ---- Slots ---------------------------------------------------------------------------------

bool Environment::readSlotLocked(uint32_t i, Value& out) const {
  value::ReadAccess access(*this);
  if (IsUnbound(slots_[i])) return false;
  out = slots_[i];
  return true;
}

void Environment::bindSlotLocked(uint32_t i, Value v, bool isConst) {
  // Declared outside the guarded block, so the old value is released after the guard; freeing it
  // may run other destructors.
  Value old;
  {
    value::WriteAccess access(*this);
    old = std::move(slots_[i]);
    slots_[i] = std::move(v);
    flags_[i] = isConst;
  }
}

// `v` is moved from only when the assignment happens. An unbound slot gives null with `found`
// false, so the caller can go on with `v`; a constant gives an Error with `found` true.
Value Environment::AssignSlotIfBound(uint32_t i, Value& v, bool& found) {
  Value old;
  {
    value::WriteAccess access(*this);
    found = !IsUnbound(slots_[i]);
    if (!found) return Value();
    if (flags_[i]) {
      return MakePlainError("cannot assign to const variable '" +
                            SymbolName(layout_->names[i]) + "'");
    }
    old = std::move(slots_[i]);
    slots_[i] = std::move(v);
  }
  return Value();
}

// Like UpdateConst, but with no binding it leaves `v` untouched and `found` false instead of
// making one.
Value Environment::AssignByNameIfBound(Symbol name, Value& v, bool& found) {
  found = false;
  // A scope binding by name only with nothing around it (a top level), on one thread: that it
  // has no binding of the name is remembered until its named bindings change, since a fresh
  // binding in a loop's body asks this on every pass.
  NameCacheEntry* miss = nullptr;
  if (!layout_ && !outer_ && extras_ && !Shared()) {
    miss = &nameCacheEntry(extras_.get(), name);
    if (miss->owner == extras_.get() && miss->stamp == extras_->stamp && miss->sym == name &&
        miss->index == NameCacheEntry::kAbsent) {
      return Value();
    }
  }
  for (Environment* env = this; env; env = env->outer_.get()) {
    value::WriteAccess access(*env);
    Value* target = nullptr;
    bool isConst = false;
    if (int64_t slot = env->ownSlot(name); slot >= 0 && !IsUnbound(env->slots_[slot])) {
      target = &env->slots_[slot];
      isConst = env->flags_[slot] != 0;
    } else if (Binding* b = const_cast<Binding*>(env->findNamed(name))) {
      target = &b->value;
      isConst = b->isConst;
    }
    if (target) {
      found = true;
      if (isConst) {
        return MakePlainError("cannot assign to const variable '" + SymbolName(name) + "'");
      }
      *target = std::move(v);
      return Value();
    }
    if (IsPredeclared(name)) break;
  }
  // `miss` is set only for a scope with nothing around it, so the loop has looked everywhere and
  // the absence is complete.
  if (miss) *miss = NameCacheEntry{extras_.get(), extras_->stamp, name, NameCacheEntry::kAbsent};
  return Value();
}

// ---- Call stack ----------------------------------------------------------------------------

void Environment::makeFramesSlow() {
  // The scopes whose frames are not made, this one first; the last stands on made ones.
  std::vector<Environment*> chain;
  // A list and not recursion, so a deep script recursion does not use up the native stack. Going
  // from the last entry back makes each caller's frames before those of the scope it called.
  for (Environment* e = this; e->lazyFrom_; e = e->lazyFrom_) chain.push_back(e);
  for (size_t i = chain.size(); i-- > 0;) {
    Environment* env = chain[i];
    const Environment* from = env->lazyFrom_;
    Ref<FrameNode> list;
    {
      value::ReadAccess access(*from);
      list = from->below_;
    }
    // Name, position and depth come from the scope's own lazy fields, because the caller's top
    // frame may have moved on since the call.
    env->below_ = Ref<FrameNode>(
        new FrameNode(env->lazyName_, env->lazyPos_, std::move(list), env->lazyDepth_));
    env->lazyFrom_ = nullptr;
  }
}

void Environment::PushFrame(FrameName name, const syntax::Position* pos) {
  makeFrames();
  value::WriteAccess access(*this);
  // Worked out before below_ is moved into the new node, after which it would be empty.
  uint32_t depth = below_ ? below_->depth + 1 : 1;
  const syntax::Position* top = topPos_.load(std::memory_order_relaxed);
  below_ = Ref<FrameNode>(new FrameNode(topName_, top, std::move(below_), depth));
  topName_ = name;
  topPos_.store(pos, std::memory_order_relaxed);
}

// With nothing below, the call has no effect, so the scope's last frame cannot be popped.
void Environment::PopFrame() {
  makeFrames();
  value::WriteAccess access(*this);
  if (!below_) return;
  Ref<FrameNode> node = std::move(below_);
  topName_ = node->name;
  topPos_.store(node->pos, std::memory_order_relaxed);
  // Copied and not moved out of the node, which other scopes may share.
  below_ = node->below;
}

// Returns the outermost frame first and the current one last. The positions are read through their
// pointers, so a frame must not hold a null one.
std::vector<StackFrame> Environment::GetStackTrace() const {
  makeFrames();
  std::vector<StackFrame> frames;
  value::ReadAccess access(*this);
  frames.push_back(StackFrame{topName_.Text(), *topPos_.load(std::memory_order_relaxed)});
  for (const FrameNode* n = below_.get(); n; n = n->below.get()) {
    frames.push_back(StackFrame{n->name.Text(), *n->pos});
  }
  std::reverse(frames.begin(), frames.end());
  return frames;
}

size_t Environment::frameCountLocked() const {
  makeFrames();
  value::ReadAccess access(*this);
  return below_ ? below_->depth + 1 : 1;
}

// The top frame is stored in the scope itself, so the unmade frames below it need not be made.
StackFrame Environment::TopFrame() const {
  value::ReadAccess access(*this);
  return StackFrame{topName_.Text(), *topPos_.load(std::memory_order_relaxed)};
}

// The bottom frame stands for the program. Nodes may be shared with other scopes, so the list is
// rebuilt and not edited; scopes that already hold the old list keep the old file name.
void Environment::SetProgramFilename(std::string_view file) {
  makeFrames();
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
    // The nodes were gathered from the top down, so the last one is the bottom entry.
    const syntax::Position* pos = i + 1 == nodes.size() ? withFile(n->pos) : n->pos;
    rebuilt = Ref<FrameNode>(new FrameNode(n->name, pos, std::move(rebuilt), n->depth));
  }
  below_ = std::move(rebuilt);
}

std::string_view Environment::ProgramFilename() const {
  makeFrames();
  value::ReadAccess access(*this);
  const syntax::Position* pos = topPos_.load(std::memory_order_relaxed);
  for (const FrameNode* n = below_.get(); n; n = n->below.get()) pos = n->pos;
  return pos->Filename;
}

// ---- Modules -------------------------------------------------------------------------------

uint64_t Environment::ModuleEpoch() noexcept {
  // The count moves when a module is added to any scope or a scope holding modules is cleared, so
  // an unchanged number means that a remembered module lookup still holds.
  return gModuleEpoch.load(std::memory_order_relaxed);
}

void Environment::AddModule(const std::string& alias, Value module, Ref<Environment> packageEnv,
                            ImportInfo* import) {
  // Noted before the entry exists, since FindModuleFunction asks the program's record of aliases
  // first and gives up if the name is not there.
  program_->NoteModule(Intern(alias));
  gModuleEpoch.fetch_add(1, std::memory_order_relaxed);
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

// The nearest scope with the alias wins, and outputs passed as null are skipped. `packageEnv` and
// `import` may come back null even on success.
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

// The caller has checked that extras_ exists.
bool Environment::pendingDefersLocked() const {
  value::ReadAccess access(*this);
  return !extras_->defers.empty();
}

// Renames the current frame instead of pushing one, so the stack does not grow. A null `pos` keeps
// the old position.
void Environment::ReuseTopFrame(FrameName name, const syntax::Position* pos) {
  value::WriteAccess access(*this);
  topName_ = name;
  if (pos) topPos_.store(pos, std::memory_order_relaxed);
}

// Made on first use under the write guard, so two threads asking at once get the same state.
TcoState& Environment::Tco() {
  value::WriteAccess access(*this);
  Extras& x = extras();
  if (!x.tco) x.tco = std::make_unique<TcoState>(this);
  return *x.tco;
}

}  // namespace morvith::interp
