// Environment: one scope of the interpreter that lives as an object. It binds names to values,
// marks constants, knows the modules and packages imported in it, and carries its own copy of
// the interpreter's call stack and the deferred calls registered in it.
//
// Two kinds. A static scope has a layout made when its code was prepared: every name the scope
// may bind has a slot, and so has every name of the blocks nested in it that need no object of
// their own (their slots are cleared when such a block ends). Prepared code reaches a binding by
// the number of scopes to walk out and the slot, without comparing names. A dynamic scope (a
// program's, package's or the shell's top level, and scopes made through this interface) binds
// names as they come. Every scope answers lookups by name as well.
//
// Every scope binds the 15 builtins and `assert`; they are not stored but answered by any scope
// that has no binding of its own for those names, which is the same thing. A scope's call stack
// is its top frame plus an immutable shared list of the frames below.
//
// References held (for a cycle collector): `outer_`, the values of the bindings, the modules and
// package scopes of the module table, the callees and arguments of deferred calls, `program_`
// and the frame lists (which hold no values). A scope is registered with the collector, and
// guarded by its lock while tasks run, once something keeps it (a function or task made in it
// or in a scope enclosed in it; the top levels from the start): until then nothing but the
// evaluation running in it refers to it, so it is in no ring and on no other thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "check/main_validator.h"
#include "interp/objects.h"
#include "interp/parked_scopes.h"
#include "interp/symbols.h"
#include "interp/tco.h"
#include "syntax/token.h"
#include "value/concurrency.h"

namespace morvith::interp {

// One import of a program, with its usage mark. The record of an alias is made once and
// updated in place, so scopes may keep a pointer to it.
struct ImportInfo {
  syntax::Position Position;
  Value Module;  // the library value::Module; guarded by the import table's lock
  std::atomic<bool> Used{false};
};

// State shared by a root scope and every scope enclosed in it.
class ProgramState final : public value::RefCounted {
 public:
  ProgramState();
  ~ProgramState() override;

  // The import table; every access holds its own lock.
  std::mutex importsMu;
  std::vector<std::pair<std::string, std::unique_ptr<ImportInfo>>> imports;
  ImportInfo* FindImportLocked(std::string_view alias);
  // The alias's record, made (unused) when the table has none; replaces position and module.
  ImportInfo* RecordImport(const std::string& alias, const syntax::Position& pos, Value module);
  // Marks the alias used when the table has it.
  void MarkUsed(std::string_view alias);

  // Whether some scope of this program may have a module under the name (a cheap filter in
  // front of the scope walk of FindModule): the aliases are noted one by one while they are few.
  bool MayHaveModule(Symbol name) const {
    if (name == kAssertSymbol) return true;
    // Most names share no bit with an alias.
    if (!(aliasBits_.load(std::memory_order_relaxed) & (uint64_t{1} << (name & 63)))) return false;
    if (manyAliases_.load(std::memory_order_relaxed)) return true;
    // The aliases are noted from the first entry on: the first empty one ends the list.
    for (const std::atomic<Symbol>& a : aliases_) {
      Symbol seen = a.load(std::memory_order_relaxed);
      if (seen == name) return true;
      if (seen == kNoSymbol) return false;
    }
    return false;
  }
  void NoteModule(Symbol name);

 private:
  static constexpr size_t kNotedAliases = 8;
  std::atomic<Symbol> aliases_[kNotedAliases] = {};
  std::atomic<bool> manyAliases_{false};
  std::atomic<uint64_t> aliasBits_{0};  // bit (symbol % 64) of every alias noted

 public:
  check::MainFunctionValidator mainValidator;
  std::mutex tcoMu;  // guards tcoMetadata
  std::unique_ptr<OptimizationMetadata> tcoMetadata;
};

// One call stack entry below a scope's top frame; not changed while shared between scopes.
class FrameNode final : public value::RefCounted {
 public:
  FrameNode() = default;
  FrameNode(FrameName name, const syntax::Position* pos, Ref<FrameNode> below, uint32_t depth)
      : name(name), pos(pos), below(std::move(below)), depth(depth) {}
  FrameName name;
  const syntax::Position* pos = nullptr;
  Ref<FrameNode> below;
  uint32_t depth = 0;  // frames from the bottom up to and including this one

  // One is made for many calls: a per-thread free list keeps that off the general allocator.
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

// A deferred call waiting in a scope.
struct DeferredCall {
  Value Function;
  std::vector<Value> Arguments;
  const syntax::Position* Position;  // of the defer statement; stable
};

// The slots of a static scope's object: its own names, and those of the nested blocks it holds.
// Made once when the code is prepared; lives as long as the process.
struct ScopeLayout {
  std::vector<Symbol> names;     // per slot
  std::vector<uint16_t> depths;  // per slot: 0 for the scope's own names, else how far nested
  uint32_t size() const { return static_cast<uint32_t>(names.size()); }
};

// A stable copy of a position for frames (positions of syntax nodes are stable already).
const syntax::Position* InternPosition(const syntax::Position& pos);
// Line 1, column 1, no file: where function frames start.
const syntax::Position* StartPosition();

// The value of a slot that holds no binding (yet, or any more).
inline constinit const Value kUnbound{static_cast<Value::Tag>(9), 0};
inline bool IsUnbound(const Value& v) noexcept { return v.tag() == kUnbound.tag(); }

class Environment final : public value::Traced<value::Object> {
 public:
  // A new root scope (not the entry script).
  static Ref<Environment> NewRoot();
  // A new dynamic scope enclosed in `parent`; a root scope when parent is null.
  static Ref<Environment> NewEnclosed(Environment* parent);
  // A static scope enclosed in `parent`, with the parent's call stack.
  static Ref<Environment> NewScope(Environment* parent, const ScopeLayout* layout);
  // A call scope: enclosed in `definition` (where the function or method was made), with the
  // call stack of `stackFrom` (the definition for functions, the caller for methods), the frame
  // `name` pushed at line 1, column 1, and its own deferred calls. `layout` null: dynamic.
  static Ref<Environment> NewCall(Environment* definition, Environment* stackFrom,
                                  const ScopeLayout* layout, std::string_view name);
  // As NewCall, with a scope that ParkCall kept in `parked` (not empty; all of one layout) in
  // place of a new object.
  static Ref<Environment> ReuseCall(ParkedScopes& parked, Environment* definition,
                                    Environment* stackFrom, std::string_view name);
  // A scope ParkCall kept in `parked` (not empty), its slots unbound, for a call that binds its
  // parameters before it begins (BeginCall). Only while one thread runs script code.
  static Ref<Environment> TakeParked(ParkedScopes& parked);
  // Sets up a call scope as NewCall does: enclosing scope, call stack and the call's frame.
  void BeginCall(Environment* definition, Environment* stackFrom, std::string_view name) {
    startCall(definition, stackFrom, name);
  }
  // The same in two steps: the enclosing scope first (before the arguments are evaluated, so
  // the scope keeps the function's scope alive however the arguments end), then the frames.
  void EncloseCall(Environment* definition) {
    outer_ = Ref<Environment>(definition);
    program_ = definition->program_;
  }
  // `stackFrom` must be the scope whose evaluation makes the call, or one captured (see
  // lazyFrom_): the frames below the call's own are then made only when something asks for them.
  [[gnu::always_inline]] void BeginCallFrames(Environment* stackFrom, std::string_view name) {
    if (!value::ConcurrentUse()) [[likely]] {
      if (!stackFrom->captured_) {
        // The caller waits for the call: its frames are read when they are needed.
        loopDepth_.store(stackFrom->LoopDepth(), std::memory_order_relaxed);
        tcoConfig_ = stackFrom->tcoConfig_;
        lazyFrom_ = stackFrom;
        lazyName_ = stackFrom->topName_;
        lazyPos_ = stackFrom->topPos_.load(std::memory_order_relaxed);
        lazyDepth_ = static_cast<uint32_t>(stackFrom->FrameCount());
        topName_ = FrameName{name, {}};
        topPos_.store(StartPosition(), std::memory_order_relaxed);
        return;
      }
      // A scope that is kept (the definition of a function called from the same place again)
      // under the frame node an earlier call of this scope made for the same frames.
      const FrameNode* c = below_.get();
      if (stackFrom->heldDepth_ == 0 && c && lazyFrom_ == nullptr &&
          c->pos == stackFrom->topPos_.load(std::memory_order_relaxed) &&
          c->below.get() == stackFrom->below_.get() &&
          c->name.first.data() == stackFrom->topName_.first.data() &&
          c->name.first.size() == stackFrom->topName_.first.size() &&
          c->name.second.data() == stackFrom->topName_.second.data() &&
          c->name.second.size() == stackFrom->topName_.second.size()) {
        loopDepth_.store(stackFrom->LoopDepth(), std::memory_order_relaxed);
        tcoConfig_ = stackFrom->tcoConfig_;
        topName_ = FrameName{name, {}};
        topPos_.store(StartPosition(), std::memory_order_relaxed);
        return;
      }
    }
    startFrames(stackFrom, name);
  }
  // ParkCall for a scope the caller holds the only reference to, as TakeParked gave it; the
  // scope is released when it cannot be kept.
  [[gnu::always_inline]] static void ParkOrRelease(Environment* env,
                                                   ParkedScopes& parked) noexcept {
    if (parked.count < ParkedScopes::kMax && !value::ConcurrentUse() && env->refCount() == 1 &&
        !env->captured_ && !env->extras_ && env->layout_ != nullptr) [[likely]] {
      env->park(parked);
      return;
    }
    releaseCall(env);
  }
  // Keeps a call scope that ended in `parked` for a later call of its body, when there is room,
  // nothing else refers to it (nothing was made in it that kept it, no named bindings, no
  // deferred calls) and only this thread runs script code: its bindings are dropped. Otherwise
  // it is dropped as usual.
  static void ParkCall(Ref<Environment> scope, ParkedScopes& parked) noexcept;
  ~Environment() override;

  // ---- Bindings by name ----
  // The nearest binding of the name.
  bool Get(Symbol name, Value& out) const;
  // As Get, but in this scope all active bindings count, the innermost first (what code running
  // in a block this scope holds sees).
  bool GetHere(Symbol name, Value& out) const;
  // Binds or rebinds in this scope.
  void Set(Symbol name, Value value);
  // Replaces the nearest binding, or binds here when none exists.
  void Update(Symbol name, Value value);
  void Delete(Symbol name);
  void SetConst(Symbol name, Value value);
  bool IsConst(Symbol name) const;
  // As Update, but refuses a name whose nearest binding is a constant: the Error, else null.
  Value UpdateConst(Symbol name, Value value);
  // The value of the nearest binding of the name and whether it is a constant; null when no
  // scope binds it. Only while one thread runs (value::ConcurrentUse() false).
  Value* NearestBinding(Symbol name, bool& isConst);
  // Every visible binding, the innermost of each name.
  std::vector<std::pair<std::string, Value>> SnapshotBindings() const;

  // ---- Memos of lookups by name (only while one thread runs script code) ----
  // The stamp of this scope's named bindings: unique in the process and changed whenever one is
  // added or removed (0 while there are none), so the index of a name recorded with a stamp holds
  // as long as the stamp does.
  uint64_t NamedStamp() const noexcept { return extras_ ? extras_->stamp : 0; }
  // The index of the name among this scope's named bindings, or -1.
  int64_t NamedIndex(Symbol name) const noexcept;
  Value& NamedValue(uint32_t i) noexcept { return extras_->bindings[i].value; }
  bool NamedIsConst(uint32_t i) const noexcept { return extras_->bindings[i].isConst; }

  // ---- Slots of a static scope ----
  const ScopeLayout* Layout() const noexcept { return layout_; }
  // The slot's value (kUnbound when nothing is bound there). Scopes shared with other threads
  // take their lock around slot access through the helpers below.
  Value& SlotRef(uint32_t i) noexcept { return slots_[i]; }
  bool SlotIsConst(uint32_t i) const noexcept { return flags_[i] != 0; }
  // Whether other threads may reach this scope now (its lock is then taken around accesses).
  bool Shared() const noexcept { return captured_ && value::ConcurrentUse(); }
  // Something kept this scope (a function or task made in it, or in a scope enclosed in it):
  // from now on it and the scopes around it may outlive the evaluation running in them, be
  // reached from other threads and be part of a ring.
  void MarkCaptured() {
    if (!captured_) markCapturedSlow();
  }
  // Reads a slot; false when unbound.
  bool ReadSlot(uint32_t i, Value& out) const {
    if (!Shared()) [[likely]] {
      if (IsUnbound(slots_[i])) return false;
      out = slots_[i];
      return true;
    }
    return readSlotLocked(i, out);
  }
  [[gnu::always_inline]] void BindSlot(uint32_t i, Value v, bool isConst = false) {
    if (!Shared()) [[likely]] {
      slots_[i] = std::move(v);
      flags_[i] = isConst;
      return;
    }
    bindSlotLocked(i, std::move(v), isConst);
  }
  // Assigns the slot when it holds a binding (`found`): the Error when it is a constant, else
  // null; `v` is moved from only when assigned.
  Value AssignSlotIfBound(uint32_t i, Value& v, bool& found);
  // The same for the nearest binding of the name from this scope outward.
  Value AssignByNameIfBound(Symbol name, Value& v, bool& found);
  // Clears the slots of a block that ended.
  void ClearSlots(uint32_t begin, uint32_t end) noexcept {
    for (uint32_t i = begin; i < end; ++i) {
      slots_[i] = kUnbound;
      flags_[i] = 0;
    }
  }

  // ---- Call stack ----
  void PushFrame(FrameName name, const syntax::Position* pos);
  void PopFrame();
  // Moves the top frame to a node.
  void SetPosition(const syntax::Position* pos) noexcept {
    topPos_.store(pos, std::memory_order_relaxed);
  }
  const syntax::Position* Position() const noexcept {
    return topPos_.load(std::memory_order_relaxed);
  }
  // The frames, bottom first.
  std::vector<StackFrame> GetStackTrace() const;
  size_t FrameCount() const {
    if (!Shared()) [[likely]]
      return lazyFrom_ ? lazyDepth_ + 1 : below_ ? below_->depth + 1 : 1;
    return frameCountLocked();
  }
  StackFrame TopFrame() const;
  void SetProgramFilename(std::string_view file);
  std::string_view ProgramFilename() const;

  // A block without an object of its own runs with this scope's object, and its positions move
  // this scope's top frame. While such blocks run, what is made from this scope (a call of a
  // function made here) copies the call stack as it was when the outermost of them began.
  void EnterHeldBlock() {
    if (heldDepth_++ == 0 && captured_) saveOwnFrame();
  }
  void LeaveHeldBlock() noexcept { --heldDepth_; }

  // ---- Marks ----
  void SetAsEntryScript() { isEntry_ = true; }
  bool IsEntryScript() const { return isEntry_; }
  int LoopDepth() const { return loopDepth_.load(std::memory_order_relaxed); }
  void AddLoopDepth(int d) { loopDepth_.fetch_add(d, std::memory_order_relaxed); }
  Environment* Outer() const { return outer_.get(); }
  // Where defer statements evaluated in this scope register: the scope of the innermost
  // function or method call (or the root), so a defer in a nested block runs when the function
  // returns. Valid while this scope is being evaluated.
  Environment* DeferTarget() const { return deferTarget_; }
  void SetDeferTarget(Environment* target) { deferTarget_ = target; }
  ProgramState& Program() const { return *program_; }

  // ---- Modules ----
  // Enters a module (and for a package its root scope) under the alias in this scope; `import`
  // is the alias's record in the import table (null for none).
  void AddModule(const std::string& alias, Value module, Ref<Environment> packageEnv,
                 ImportInfo* import);
  // The module (a value::Module) under the alias in this scope or an enclosing one, for a
  // package its root scope, and the alias's import record (null for none); false when no scope
  // has the alias.
  bool FindModule(std::string_view alias, Value* module, Ref<Environment>* packageEnv,
                  ImportInfo** import = nullptr) const;
  // Whether this scope's own module table has entries (only while one thread runs script code).
  bool HasModules() const noexcept { return extras_ && !extras_->modules.empty(); }
  // Changes whenever any scope's module table does: what a search for a module remembered on
  // this thread may rely on.
  static uint64_t ModuleEpoch() noexcept;

  // ---- Deferred calls ----
  std::vector<DeferredCall>& Defers() { return extras().defers; }
  bool HasPendingDefers() const { return extras_ && pendingDefersLocked(); }

  // ---- Tail-call facility (tco.h, tco.cc); nothing in the evaluator calls it ----
  TcoState& Tco();
  void SetTCOConfig(const TCOConfig& config);
  TCOConfig GetTCOConfig() const;
  bool IsTCOEnabled() const;
  bool IsTailCallDebuggingEnabled() const;
  void EnableTailCallOptimization();
  void DisableTailCallOptimization();
  void EnableTailCallDebugging();
  void DisableTailCallDebugging();
  OptimizationMetadata GetTCOMetadata() const;
  void ResetTCOMetadata();
  void RecordTCOOptimization(int depth, std::chrono::nanoseconds time);
  TailCallDetector& GetTailCallDetector();
  StackFrameManager& GetStackFrameManager();
  bool CanOptimizeTailCall(const Value& function, std::span<const Value> arguments);
  std::optional<TailCallFrame> PrepareTailCall(const Value& function,
                                               std::span<const Value> arguments);
  Value ExecuteTailCall(const std::optional<TailCallFrame>& frame);
  TailCallOptimizationReporter* GetTailCallOptimizationReporter();
  void SetTailCallOptimizationReporter(std::unique_ptr<TailCallOptimizationReporter> reporter);
  void RecordTailCallOptimizationAttempt(const std::string& functionName,
                                         const syntax::Position& callSite, bool success,
                                         const std::string& failureReason, int recursionDepth,
                                         std::chrono::nanoseconds time, int framesSaved);
  void PrintTailCallOptimizationReport();
  std::expected<std::string, std::string> GetTailCallOptimizationReportJSON();
  void ResetTailCallOptimizationStats();
  TailCallStackTraceManager* GetTailCallStackTraceManager();
  void SetTailCallStackTraceManager(std::unique_ptr<TailCallStackTraceManager> manager);
  void PreserveTailCallStackContext(const std::string& functionName,
                                    const syntax::Position& position);
  void UpdateTailCallStackContext(const std::string& functionName,
                                  const syntax::Position& position);
  std::vector<StackFrame> GetOptimizedStackTrace();
  std::string GetDetailedTailCallStackTrace();
  void ResetTailCallStackTrace();
  // Renames the top frame and moves it (to a position, when one is given): a tail call run in
  // the caller's frame.
  void ReuseTopFrame(FrameName name, const syntax::Position* pos);

  std::string_view Type() const override { return "ENVIRONMENT"; }
  void InspectTo(std::string& out) const override { out += "[environment]"; }
  // Cycle collection: every reference listed at the top of this file. Clearing keeps the link
  // to the enclosing scope and the program state (no ring runs through them alone, and the
  // scope's teardown reads them).
  void VisitRefs(value::RefVisitor& visit) const override;
  void ClearRefs() override;
  value::SpinSharedMutex& accessLock() const noexcept { return mu_; }

  // Scopes are made and dropped for every call and many blocks: per-thread free lists keep that
  // off the general allocator.
  static void* operator new(size_t size, size_t slots);
  static void operator delete(void* p);

 private:
  struct Binding {
    Symbol sym = kNoSymbol;
    bool isConst = false;
    Value value;
  };
  struct ModuleEntry {
    std::string alias;
    Value module;
    Ref<Environment> packageEnv;
    ImportInfo* import;
  };
  // What most scopes never need, made on first use: bindings by name (all of a dynamic scope's,
  // and names outside a static scope's layout), modules, deferred calls, tail-call state.
  struct Extras {
    std::vector<Binding> bindings;
    std::vector<uint32_t> index;  // many bindings: per bucket binding + 1, 0 empty
    uint64_t mask = 0;            // bit (symbol % 64) of every name in `bindings`
    std::vector<ModuleEntry> modules;
    std::vector<DeferredCall> defers;
    std::unique_ptr<TcoState> tco;
    // Changes whenever `bindings` gains or loses an entry (what a by-name lookup cached on this
    // thread may rely on); unique in the process.
    uint64_t stamp;
    Extras();
    ~Extras();
  };

  Environment(const ScopeLayout* layout, Value* slots, uint8_t* flags);
  static Ref<Environment> make(const ScopeLayout* layout);
  void copyStackFrom(const Environment* parent);
  void startCall(Environment* definition, Environment* stackFrom, std::string_view name);
  void startFrames(Environment* stackFrom, std::string_view name);
  // Parks a call scope that may be kept (see ParkOrRelease); drops one that may not.
  void park(ParkedScopes& parked) noexcept {
    // What the call bound goes now, as it would with the scope, and so does the enclosing
    // scope: a parked scope holds no value. The frames below stay (they hold no values
    // either): the next call, mostly from the same place, finds them there.
    for (uint32_t i = 0, n = layout_->size(); i < n; ++i) {
      Value& v = slots_[i];
      if (v.isObject()) {
        v = kUnbound;
      } else {
        new (&v) Value(kUnbound);  // nothing to release
      }
      flags_[i] = 0;
    }
    lazyFrom_ = nullptr;
    outer_ = Ref<Environment>::adopt(parked.head);
    parked.head = this;
    ++parked.count;
  }
  static void releaseCall(Environment* env) noexcept;
  // Makes the frames below the top that lazyFrom_ stands for (and those of the scopes it
  // stands on), when they are not made yet.
  void makeFrames() const {
    if (lazyFrom_) [[unlikely]]
      const_cast<Environment*>(this)->makeFramesSlow();
  }
  void makeFramesSlow();
  void saveOwnFrame();
  Extras& extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
  }
  // The binding of the name in this scope: a slot of the scope's own names (layout index into
  // `slot`), else one bound by name; false when neither.
  const Binding* findNamed(Symbol name) const;
  int64_t ownSlot(Symbol name) const noexcept;
  int64_t activeSlot(Symbol name) const noexcept;
  // Looks up in this scope only: the value, whether found, whether constant.
  bool findHere(Symbol name, bool innermost, Value* out, bool* isConst) const;
  Binding& bindNamed(Symbol name);
  void rebuildIndex();
  bool readSlotLocked(uint32_t i, Value& out) const;
  void bindSlotLocked(uint32_t i, Value v, bool isConst);
  void markCapturedSlow();
  size_t frameCountLocked() const;
  bool pendingDefersLocked() const;

  const ScopeLayout* layout_;
  Value* slots_;
  uint8_t* flags_;  // per slot: 1 when it holds a constant
  bool isEntry_ = false;
  bool captured_ = false;
  int heldDepth_ = 0;  // blocks without an object of their own running with this scope's
  std::atomic<int> loopDepth_{0};
  Environment* deferTarget_ = this;
  Ref<Environment> outer_;
  // The program's shared state: owned by the root scope, which every enclosed scope keeps
  // alive through its outer chain.
  ProgramState* program_ = nullptr;
  Ref<ProgramState> ownProgram_;
  std::unique_ptr<Extras> extras_;

  FrameName topName_;
  std::atomic<const syntax::Position*> topPos_{nullptr};
  Ref<FrameNode> below_;
  // A call scope's frames below its own are those of the scope that made the call, which stay
  // as they are while the call runs (that scope's evaluation waits for it). So they are not
  // copied when the call begins: while `lazyFrom_` is set, `below_` is stale and the frames below
  // the top are `lazyName_` at `lazyPos_` (the caller's top frame then) over the frames below
  // lazyFrom_'s top, `lazyDepth_` frames in all. They are made (makeFrames) before anything
  // reads them, before the scope may outlive the call (captured, or released while something
  // else holds it) and before frames are pushed on it. Only for scopes of one thread.
  Environment* lazyFrom_ = nullptr;
  FrameName lazyName_;
  const syntax::Position* lazyPos_ = nullptr;
  uint32_t lazyDepth_ = 0;
  // The top frame when the outermost held block began (see EnterHeldBlock).
  FrameName ownName_;
  const syntax::Position* ownPos_ = nullptr;
  Ref<FrameNode> ownBelow_;
  // The frame nodes calls made from here start below their own frames; each made once while
  // this scope's top frame stays the same. Four, so that a body calling from a few places (a
  // recursion calling itself and a helper from two places each) finds them all; a fifth
  // replaces the oldest.
  static constexpr uint8_t kCallNodes = 4;
  mutable Ref<FrameNode> callNodes_[kCallNodes];
  mutable uint8_t olderCallNode_ = 0;

  TCOConfig tcoConfig_;
  mutable value::SpinSharedMutex mu_;
};

}  // namespace morvith::interp
