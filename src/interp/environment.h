// Environment: one lexical scope of the interpreter. It binds names to values, marks constants,
// knows the modules and packages imported in it, and carries its own copy of the interpreter's
// call stack and the deferred calls registered in it.
//
// Cost model. Every scope binds the 15 builtins and `assert`; they are not stored but answered
// by any scope that has no binding of its own for those names, which is the same thing. A
// scope's call stack is its top frame plus an immutable shared list of the frames below, so
// enclosing a scope copies two words. Bindings live inline up to a few names; only large scopes
// (a program's top level) get a hash index.
//
// References held (for a cycle collector): `outer_`, the values of the bindings, the modules and
// package scopes of `modules_`, the callees and arguments of `defers_`, `program_` and the
// frame list (which holds no values).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "check/main_validator.h"
#include "interp/objects.h"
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
  // front of the scope walk of FindModule).
  bool MayHaveModule(Symbol name) const {
    return name == kAssertSymbol ||
           (aliasMask_.load(std::memory_order_relaxed) >> (name % 64) & 1) != 0;
  }
  void NoteModule(Symbol name) { aliasMask_.fetch_or(uint64_t{1} << (name % 64)); }

 private:
  std::atomic<uint64_t> aliasMask_{0};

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

  // One is made for every call: a per-thread free list keeps that off the general allocator.
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

// A deferred call waiting in a scope.
struct DeferredCall {
  Value Function;
  std::vector<Value> Arguments;
  const syntax::Position* Position;  // of the defer statement; stable
};

// A stable copy of a position for frames (positions of syntax nodes are stable already).
const syntax::Position* InternPosition(const syntax::Position& pos);
// Line 1, column 1, no file: where function frames start.
const syntax::Position* StartPosition();

class Environment final : public value::Traced<value::Object> {
 public:
  // A new root scope (not the entry script).
  static Ref<Environment> NewRoot();
  // A new scope enclosed in `parent`; a root scope when parent is null.
  static Ref<Environment> NewEnclosed(Environment* parent);
  // A method's call scope: enclosed in `definition` (where the method was declared), with the
  // call stack and loop depth of `caller`.
  static Ref<Environment> NewMethodScope(Environment* definition, Environment* caller);
  ~Environment() override;

  // ---- Bindings ----
  // The nearest binding of the name.
  bool Get(Symbol name, Value& out) const;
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
  size_t FrameCount() const;
  StackFrame TopFrame() const;
  void SetProgramFilename(std::string_view file);
  std::string_view ProgramFilename() const;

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

  // ---- Deferred calls ----
  std::vector<DeferredCall>& Defers() { return extras().defers; }
  bool HasPendingDefers() const;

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

  // Scopes are made and dropped for every block and call: a per-thread free list keeps that
  // off the general allocator.
  static void* operator new(size_t size);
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
  // What most scopes never need, made on first use.
  struct Extras {
    std::vector<Binding> more;     // bindings beyond the inline ones
    std::vector<uint32_t> index;   // large scopes: per bucket binding + 1, 0 empty
    std::vector<ModuleEntry> modules;
    std::vector<DeferredCall> defers;
    std::unique_ptr<TcoState> tco;
    Extras();
    ~Extras();
  };
  static constexpr size_t kInline = 4;

  Environment();
  Extras& extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
  }
  static uint64_t bitOf(Symbol name) { return uint64_t{1} << (name & 63); }
  const Binding* findLocal(Symbol name) const {
    // Most scopes a lookup passes do not bind the name; one bit test rules them out.
    if (!(mask_ & bitOf(name))) return nullptr;
    uint32_t n = count_;
    if (n <= kInline) [[likely]] {
      for (uint32_t i = 0; i < n; ++i)
        if (inlineAt(i)->sym == name) return inlineAt(i);
      return nullptr;
    }
    return findLarge(name);
  }
  Binding* findLocal(Symbol name) {
    return const_cast<Binding*>(static_cast<const Environment*>(this)->findLocal(name));
  }
  const Binding* findLarge(Symbol name) const;
  Binding& bindLocal(Symbol name);
  void rebuildIndex();
  Binding* inlineAt(size_t i) { return reinterpret_cast<Binding*>(inline_) + i; }
  const Binding* inlineAt(size_t i) const { return reinterpret_cast<const Binding*>(inline_) + i; }
  Binding& at(size_t i) { return i < kInline ? *inlineAt(i) : extras_->more[i - kInline]; }
  const Binding& at(size_t i) const {
    return i < kInline ? *inlineAt(i) : extras_->more[i - kInline];
  }

  // The first bindings, constructed as they are made (count_ of them, at most kInline).
  alignas(Binding) unsigned char inline_[kInline * sizeof(Binding)];
  uint32_t count_ = 0;
  uint64_t mask_ = 0;  // bit (symbol % 64) of every bound name
  bool isEntry_ = false;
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

  TCOConfig tcoConfig_;
  mutable value::SpinSharedMutex mu_;
};

}  // namespace morvith::interp
