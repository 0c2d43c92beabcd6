// The bytecode virtual machine: installs a compiled module, binds its imports and runs it (the
// top-level code, then the `init` functions, then `main`).
//
// Layout: one value stack per machine, reserved at its full size up front (pages are committed
// only as they are touched) so it never moves. A call's arguments stay where the caller pushed
// them and become the callee's first local slots; the callee value sits just beneath them and is
// replaced by the return value. Frames live in a fixed array of kMaxFrames.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "value/concurrency.h"
#include "value/value.h"
#include "vm/fused_code.h"
#include "vm/globals.h"
#include "vm/objects.h"
#include "vm/statistics.h"

namespace morvith::vm {

inline constexpr int64_t kMaxStackSize = 1048576;
inline constexpr int kMaxFrames = 64;

// The `len` and `append` builtins (one object each, shared by every machine).
const value::BuiltinFunction* LenBuiltin();
const value::BuiltinFunction* AppendBuiltin();
// The string builder's WriteString method.
const value::BuiltinFunction* BuilderWriteBuiltin();
// `b.WriteString(s)` whose results are dropped, while one thread runs: s appended to the builder
// b without the call and its result pair; false (nothing done) where s is not a string or b not a
// builder. The second form also drops b and s from their stack slots (the callee's and its
// argument's) when it appends.
bool AppendToBuilder(const value::Value& builder, const value::Value& text);
bool AppendToBuilderDropping(value::Value* slots);

class VirtualMachine;
// Loads a local package ("./x", "../x") for an import; the later package loader installs it.
using PackageLoader = std::expected<value::Ref<value::Module>, std::string> (*)(
    VirtualMachine& importer, const std::string& resolvedPath);
void SetPackageLoader(PackageLoader loader);

struct DeferredCall {
  value::Value function;
  std::vector<value::Value> args;
};

struct ModuleInfo {
  std::string Name;
  value::Ref<value::Module> Module;
};

class VirtualMachine {
 public:
  VirtualMachine();
  ~VirtualMachine();
  VirtualMachine(const VirtualMachine&) = delete;
  VirtualMachine& operator=(const VirtualMachine&) = delete;

  // Installs the module's top-level code, constants and names, and binds its imports (library
  // modules by name; "./" and ".." paths through the package loader), resolving relative paths
  // against filePath. Errors: "failed to load module %s: %w".
  std::expected<void, std::string> LoadModule(const bytecode::BytecodeModule& module,
                                              std::string_view filePath);
  // Runs the installed code to the end; then, unless this is a package or task machine, the
  // `init` functions and `main`. Returns the value left on top of the stack (null when empty).
  // Errors carry their position: "runtime error at file:line:col: message",
  // "runtime error: message", wrapped as "error in init(): ..." / "error in main(): ...".
  std::expected<value::Value, std::string> Run();

  // Runs fn without arguments in a frame of its own, leaving its return value on the stack.
  std::expected<void, std::string> ExecuteFunction(
      const value::Ref<bytecode::CompiledFunction>& fn);

  Stats GetPerformanceStats() const;
  bool IsOptimizationEnabled(std::string_view feature) const;

  // The flat global name space.
  std::optional<value::Value> GetGlobal(std::string_view name);
  void SetGlobal(std::string_view name, value::Value v);
  const std::shared_ptr<GlobalTable>& globals() const { return globals_; }

  // The value stack, for the driver, package loader and tests.
  std::expected<void, std::string> Push(value::Value v);
  std::expected<value::Value, std::string> Pop();
  int64_t StackSize() const { return sp_ - stack_; }
  int FrameCount() const { return fp_ + 1; }

  void SetPackageLoad(bool on) { isPackageLoad_ = on; }
  void SetAsyncTask(bool on) { isAsyncTask_ = on; }
  const std::vector<ModuleInfo>& modules() const { return modules_; }
  const std::vector<value::Ref<bytecode::CompiledFunction>>& initFunctions() const {
    return initFuncs_;
  }

  // The machine running on this thread (innermost), for builtins that call back into code.
  static VirtualMachine* Current();

  // Calls a callable value with arguments on this machine and returns its result; compiled
  // code runs in a nested loop. Used by sortBy and by library code that calls script functions.
  std::expected<value::Value, std::string> CallValue(const value::Value& callee,
                                                     std::span<const value::Value> args);
  // sortBy's comparator call: the callee with two arguments, errors in sortBy's wording.
  std::expected<value::Value, std::string> CallForSort(const value::Value& callee,
                                                       const value::Value& a,
                                                       const value::Value& b);
  // Scalars made outside the run loop (len, range, enumerate).
  void CountPoolHits(int64_t n);

 private:
  struct UnitView {
    const bytecode::CodeUnit* unit = nullptr;
    const value::Value* constants = nullptr;  // unit->Constants, read by the loop
    size_t nconst = 0;
    std::vector<GlobalSlot*> slots;  // per names index; nullptr until first use
    size_t nnames = 0;               // slots.size(): the unit's names, for the run loop
    size_t ownNames = 0;             // nnames when the names are this machine's (no home), else 0
    // The unit's own name space when it is not this machine's (a package's closure called
    // here, or a callback of the importer called by a package); null otherwise.
    std::shared_ptr<GlobalTable> home;
    // The slot of a struct type's method global ("Type.method" in the unit's name space), per
    // struct layout and method name constant; made on first use (see structMethodOf).
    struct MethodSlot {
      uint32_t layout = 0;
      value::Value name;  // held, so its address names it while the entry lives
      GlobalSlot* slot = nullptr;
    };
    // Sets of kMethodWays slots (see FindMethodSlot): a program's methods share one unit's
    // slots, and pairs of one set used in turn would otherwise evict each other on every call.
    static constexpr size_t kMethodWays = 4;
    static constexpr size_t kMethodSlots = 32 * kMethodWays;
    std::unique_ptr<std::array<MethodSlot, kMethodSlots>> methods;
    // What each method site (fused_code.h's NewMethodSite) called last for up to kSiteWays
    // struct layouts (a site called with tasks of four types in turn finds each), the latest
    // first: the compiled method of structs of `layout`, read through `slot` of this machine's
    // own table when the slot's version was `version`. Good while the slot keeps that version
    // (every store raises it) and the function cache holds the slot at that version. Site n's
    // ways are sites[(n - 1) * kSiteWays] on.
    struct MethodSite {
      uint32_t layout = 0;
      GlobalSlot* slot = nullptr;
      const value::Object* method = nullptr;
      uint64_t version = 0;
    };
    static constexpr size_t kSiteWays = 4;
    std::vector<MethodSite> sites;
    size_t nsites = 0;  // sites.size() / kSiteWays, for the run loop
    // The way after a site's first (`first`) that remembers `layout`, else one with no slot.
    const MethodSite* otherWay(const MethodSite* first, uint32_t layout) const;
    // Site n remembers s first, in place of what it remembered for s's layout or else of its
    // least recent way.
    void rememberSite(uint16_t n, const MethodSite& s);
    // What each module read (fused_code.h's kFusedModuleRead, by its site number less 1) found
    // last: the alias the global held, held here so that its address names it, and the slot of
    // the member in this machine's table with the slot's version then. No member where it is
    // undefined or a variable getter.
    struct ModuleSite {
      value::Value alias;
      GlobalSlot* member = nullptr;
      uint64_t version = 0;
    };
    std::vector<ModuleSite> moduleSites;
  };

  // fn, entered, code, end and slots come first (bytecode::FrameHead). `entered` set also
  // means that unit and consts are still fn's, and it is always null while extras is set (what
  // sets extras clears it).
  struct CallFrame : bytecode::FrameHead {
    Closure* closure = nullptr;  // kept alive by the callee value beneath the frame
    bool hasClosure = false;     // a called frame; closure may be null for "no free values",
                                 // and is null in a frame without one
    bool extras = false;         // internals or defers may be non-empty (false: both are)
    const bytecode::Instruction* ip = nullptr;  // the next instruction, saved when the loop leaves
    value::Value* base = nullptr;        // local slot 0 (the stack never moves)
    value::Value* floor = nullptr;       // base + slots, where the frame's operands begin
    const value::Value* consts = nullptr;  // unit->constants, for the run loop
    value::Value* resultSlot = nullptr;  // where RETURN leaves the value
    UnitView* unit = nullptr;
    std::vector<std::pair<int64_t, value::Value>> internals;
    std::vector<DeferredCall> defers;
  };

  // kRun counts instructions; kNested (deferred calls, callbacks) does not and treats a frame
  // running off its end as `return None`; kDefault fails when the default's own frame does.
  enum class LoopMode { kRun, kNested, kDefault };
  enum class CallOutcome { kError, kDone, kFramePushed };
  static constexpr uint64_t kNoVersion = ~uint64_t{0};

  struct FunctionCacheEntry {
    // The slot's version when the callable was cached. Unused entries hold kNoVersion, which no
    // slot reaches (a slot's versions count its stores from 1), so `version == slot->version`
    // alone tells a cached, unchanged, defined global.
    uint64_t version = kNoVersion;
    // version when the callable cached is a compiled function of a code unit (which a call may
    // borrow), kNoVersion otherwise: one compare tells a call's global read that it may.
    uint64_t directVersion = kNoVersion;
    uint64_t lastAccess = 0;
    int64_t accessCount = 0;
    bool cached() const { return version != kNoVersion; }
  };

  // Runs instructions while the frame index is above stopFp. False on failure, with error_ set
  // to the instruction's message and errorFrame_/errorIndex_ to where it failed.
  bool execute(int stopFp, LoopMode mode);
  // fn's run form, made on first use.
  static const bytecode::RunForm* runForm(const bytecode::CompiledFunction* fn) {
    const bytecode::RunForm* rf = fn->runForm.load(std::memory_order_acquire);
    if (!rf) [[unlikely]] {
      PrepareRunForm(*fn);
      rf = fn->runForm.load(std::memory_order_acquire);
    }
    return rf;
  }
  // The code a frame of fn runs (its run form) and the number of its slots.
  static const bytecode::Instruction* runCode(const bytecode::CompiledFunction* fn,
                                              int64_t& slots) {
    const bytecode::RunForm* rf = runForm(fn);
    slots = rf->frameSlots;
    return rf->code.data();
  }
  static int64_t frameSlots(const bytecode::CompiledFunction* fn) {
    int64_t slots;
    runCode(fn, slots);
    return slots;
  }
  std::expected<value::Value, std::string> run();
  std::expected<void, std::string> executeFunction(
      const value::Ref<bytecode::CompiledFunction>& fn);
  std::string runtimeError(const std::string& message) const;

  // Calls the callee at stack index calleeIndex with the n arguments above it.
  CallOutcome setupCall(int64_t calleeIndex, int n);
  CallOutcome finishBuiltin(const value::BuiltinFunction& bf, value::Value* first, int n,
                            value::Value* resultSlot);
  bool appendInPlace(const value::BuiltinFunction& bf, value::Value* args, int n);
  static bool RoomFor(value::Array& a, size_t extra) noexcept;
  bool pushFrame(const bytecode::CompiledFunction* fn, Closure* closure, bool hasClosure,
                 int64_t base, int64_t resultSlot);
  // Evaluates a parameter's default in a nested run.
  std::expected<value::Value, std::string> executeDefaultValue(
      const bytecode::CompiledFunction* fn);
  void runDeferred(CallFrame& frame);
  // The closure of the function constant `index`, its captures taken from the frame; bit i of
  // byValue: capture i may hold its variable's value rather than a shared cell.
  bool makeClosure(CallFrame& frame, int32_t index, uint16_t byValue);
  void truncateStack(value::Value* newTop);
  UnitView* unitFor(const bytecode::CodeUnit* unit) {
    if (lastUnit_ && unit && lastUnit_->unit == unit &&
        lastUnit_->nconst == unit->Constants.size() &&
        lastUnit_->slots.size() == unit->Names.size()) [[likely]] {
      return lastUnit_;
    }
    return unitForSlow(unit);
  }
  UnitView* unitForSlow(const bytecode::CodeUnit* unit);
  GlobalSlot* resolveName(UnitView* u, int32_t index);
  // Global access with the function cache's bookkeeping.
  bool readGlobal(GlobalSlot* slot, value::Value& out);
  // The name space of the running frame's unit, and a read from a slot of that table.
  const std::shared_ptr<GlobalTable>& frameGlobals() const {
    if (fp_ >= 0 && frames_[fp_].unit && frames_[fp_].unit->home) return frames_[fp_].unit->home;
    return globals_;
  }
  bool readGlobalIn(const GlobalTable& table, GlobalSlot* slot, value::Value& out) {
    return &table == globals_.get() ? readGlobal(slot, out) : table.Read(slot, out);
  }
  // readGlobal's hit on this machine's own table while one thread uses it (a callable cached
  // and unchanged since), inline; false (out untouched) for everything else.
  bool readCachedCallable(const GlobalTable& table, GlobalSlot* slot, value::Value& out) {
    if (&table != globals_.get() || table.shared() || slot->id >= fcache_.size()) return false;
    FunctionCacheEntry& e = fcache_[slot->id];
    if (e.version != slot->version) return false;
    countCacheHit(e);
    out = slot->value;
    return true;
  }
  // What a hit of the function cache counts, on its entry and in the machine's counters.
  void countCacheHit(FunctionCacheEntry& e) {
    e.lastAccess = ++fcacheTick_;
    ++e.accessCount;
    ++fcacheCounters_.hits;
    ++fcacheCounters_.accessSum;
    ++perf_.functionCacheHits;
  }
  // A read of this machine's table while other threads share it: from this machine's own copy
  // of the value while the slot still holds it (no lock, and no write to memory that other
  // threads read), through the table's lock otherwise.
  bool readShared(GlobalSlot* slot, value::Value& out, uint64_t& version);
  void storeGlobal(GlobalSlot* slot, value::Value v);
  // Caches the callable v, which the slot holds at `version`.
  void cachePut(GlobalSlot* slot, uint64_t version, const value::Value& v);
  void cacheDrop(GlobalSlot* slot);

  // Slower instructions (data_instructions.cc, field_access.cc).
  bool execBuildArray(int n);
  void haltFrames();
  bool execDefer(int n);
  bool execCurrentClosure();
  bool execBuildMap(int n);
  bool execBuildStruct(const bytecode::Instruction& site);
  bool buildStruct(const bytecode::Instruction& site);  // all but the site's known layout
  bool execUnpackTuple(int n);
  bool execIndexGet();
  bool execIndexSet();
  bool execSlice();
  // SLICE of an ASCII string by integer or absent bounds, the three operands below `top`: the
  // piece replaces the string and true is returned; anything else is left as it was (false).
  static bool sliceAsciiString(value::Value* top);
  [[gnu::noinline]] static bool sliceAsciiRest(value::Value* top);
  [[gnu::noinline]] static bool sliceAsciiPiece(value::Value* top, size_t pos, size_t n);
  bool execFieldGet(const value::Value* constants, size_t count, int32_t index);
  // `alias.Member` of a module (the alias's string in `slot`, which the member's value
  // replaces), when this thread's entry for the name holds it and the member is a callable the
  // function cache holds unchanged; false, with nothing read or counted, for anything else.
  bool cachedModuleMember(const value::String* name, value::Value& slot);
  // Makes module read site n of u remember what the global g and the member name constant
  // `name` read now; false when g holds no module's alias.
  bool learnModuleSite(UnitView* u, uint16_t n, const GlobalSlot* g, const value::Value& name);
  // `m.has`, `b.WriteString`: the method of the map or library object in `obj` (not a struct)
  // that this thread's entry for the name constant holds, bound to it in its place; false, with
  // nothing changed, when the entry does not hold it.
  bool cachedObjectMethod(const value::Value& name, value::Value& obj);
  // The builtin (a BuiltinFunction value) that `obj.name(...)` calls when this thread's entries
  // hold it, as cachedObjectMethod finds it: a map method holds its map; a library method takes
  // obj as argument 0. Null when they do not hold it.
  const value::Value* cachedMethod(const value::Value& name, const value::Value& obj);
  // A map method that a call such as `m.has(k)` or `m.delete(k)` reaches without its
  // BuiltinFunction: 0 for any other name constant (keys and values among them).
  enum MapCall : uint8_t { kNoMapCall = 0, kMapHas, kMapContains, kMapDelete };
  static MapCall MapCallOf(const value::Value& name);
  // The CALL of n arguments whose callee slot holds the map itself in place of its method
  // `call`: the method's result replaces the callee and the arguments (true), or, for what the
  // method would refuse or while tasks run, the slot gets the method made as FIELD_GET makes it,
  // for CALL to call (false).
  bool callMapMethod(value::Value* callee, int n, MapCall call);
  // The bound method `name` (a String constant) of the struct in `slot`, which it replaces.
  bool structMethod(const value::Value& name, value::Value& slot);
  // The method `name` of the struct's type, unbound (the global's value, read as a global read
  // reads it); false with the error set when the type has none.
  bool structMethodOf(const value::Value& name, value::Struct* st, value::Value& method) {
    // The usual case inline: the slot this unit remembered, holding a cached callable.
    if (fp_ >= 0 && !value::ConcurrentUse()) {
      UnitView* u = frames_[fp_].unit;
      uint32_t layout = st->LayoutId();
      if (u && u->methods && layout != 0) {
        const UnitView::MethodSlot* site = FindMethodSlot(*u, name, layout);
        if (site && readCachedCallable(u->home ? *u->home : *globals_, site->slot, method)) {
          return true;
        }
      }
    }
    return structMethodSlow(name, st, method);
  }
  bool structMethodSlow(const value::Value& name, value::Struct* st, value::Value& method);
  // The first slot of the set of the unit's method slots for (name, layout).
  static size_t MethodSlotIndex(const value::Value& name, uint32_t layout) {
    uint64_t h = (reinterpret_cast<uintptr_t>(name.asObject()) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((h >> 40) + layout * 7) %
           (UnitView::kMethodSlots / UnitView::kMethodWays) * UnitView::kMethodWays;
  }
  // The slot of the unit (which has method slots) holding the method `name` of `layout`'s type,
  // or nullptr.
  [[gnu::always_inline]] static const UnitView::MethodSlot* FindMethodSlot(const UnitView& u,
                                                                           const value::Value& name,
                                                                           uint32_t layout) {
    const UnitView::MethodSlot* set = &(*u.methods)[MethodSlotIndex(name, layout)];
    for (size_t way = 0; way < UnitView::kMethodWays; ++way) {
      if (set[way].layout == layout && set[way].name.isObject() &&
          set[way].name.asObject() == name.asObject()) {
        return &set[way];
      }
    }
    return nullptr;
  }
  // `method` bound to `receiver` for the member named by the constant `name`, as FIELD_GET
  // binds it.
  static value::Value boundMethod(const value::Value& name, const value::Value& receiver,
                                  const value::Value& method);
  bool execFieldSet(const value::Value* constants, size_t count, int32_t index);
  bool execCreateZeroValue();
  bool execRegisterStructType(int n);
  bool execIterKeys(int n);
  bool execMatchSequence(int n, bool tuple);
  bool fail(std::string message);
  bool need(int n, const char* wrap) {
    if (n >= 0 && sp_ - operandFloor() >= n) [[likely]]
      return true;
    return needFailed(wrap);
  }
  bool needFailed(const char* wrap);
  value::Value popValue() {
    value::Value v = std::move(*--sp_);
    return v;
  }
  value::Value zeroValue(std::string_view typeName);
  std::expected<void, std::string> bindImport(const std::string& alias, const std::string& path,
                                              std::string_view importingFile);
  void registerBuiltins();
  // Stores without the function-cache and invalidation bookkeeping (builtin registration).
  void SetGlobalDirect(std::string_view name, value::Value v);
  value::Value* operandFloor() const {
    if (fp_ < 0) return stack_;
    const CallFrame& f = frames_[fp_];
    return f.base + f.slots;
  }
  void unwindTo(int fp, value::Value* height);
  bool execDoAsync(int n);

  // Value stack: [stack_, sp_) live; everything from sp_ up holds null.
  value::Value* stack_ = nullptr;
  value::Value* sp_ = nullptr;
  value::Value* stackLimit_ = nullptr;
  // kFusedRoom values below stackLimit_: a fused instruction runs its fast case only below it,
  // and near the limit leaves its run to the plain instructions, which report the overflow where
  // it happens. One compare serves every fused instruction, whatever it pushes.
  static constexpr int64_t kFusedRoom = 64;
  value::Value* fusedLimit_ = nullptr;
  // The map method whose map a paired method read (kFusedMethodField) put in the callee's slot,
  // for its CALL; kNoMapCall otherwise.
  MapCall pairedMapCall_ = kNoMapCall;
  // The library method (a method table's, living for the process) whose receiver a paired
  // method read put in the callee's slot, for its CALL; null otherwise.
  const value::BuiltinFunction* pairedLibraryMethod_ = nullptr;
  const value::Object* pairedReceiver_ = nullptr;  // its receiver
  // The kFusedStorePair instruction (fused_code.h) that last left nulls in its values' places,
  // or null when the last one to run pushed them: its element store reads them from the frame.
  const bytecode::Instruction* storePair_ = nullptr;
  // A chained float form's result, for the operator of the run after it (fused_code.h).
  double chained_ = 0;
  int fp_ = -1;
  // A call may push a frame while fp_ is below this: the new frame's record and the one above it
  // are made (kMaxFrames - 1 once every record is).
  int pushBelow_ = 0;
  // Records 0 .. framesMade_ - 1 of frames_ are made; the others are made as calls first reach
  // them (makeFrames), so a shallow run writes a few records, not the 10 KB of all of them.
  int framesMade_ = 0;
  // Makes the records up to `count` (at most all of them) and sets pushBelow_.
  void makeFrames(int count);

  std::shared_ptr<GlobalTable> globals_;
  const value::Object* const lenFn_ = LenBuiltin();
  const value::Object* const appendFn_ = AppendBuiltin();
  const value::Object* const builderWrite_ = BuilderWriteBuiltin();
  std::unordered_map<const bytecode::CodeUnit*, std::unique_ptr<UnitView>> units_;
  UnitView* lastUnit_ = nullptr;

  value::Ref<bytecode::CompiledFunction> topLevel_;
  value::Ref<bytecode::CodeUnit> unit_;
  std::vector<value::Ref<bytecode::CompiledFunction>> initFuncs_;
  std::vector<ModuleInfo> modules_;
  bool isPackageLoad_ = false;
  bool isAsyncTask_ = false;

  // Function cache bookkeeping, per global slot id.
  std::vector<FunctionCacheEntry> fcache_;
  std::vector<uint32_t> fcacheIds_;  // ids of cached slots
  uint64_t fcacheTick_ = 0;
  FunctionCacheCounters fcacheCounters_;
  PerformanceCounters perf_;
  // Per global slot id: the value this machine last read from its table while it was shared, and
  // the slot's version then (kNoVersion for none). Kept only for values whose extra reference
  // changes nothing a script can see (numbers, strings, functions, modules, mutexes): a
  // container that two references hold is copied where one alone would be changed in place.
  struct SharedRead {
    uint64_t version = kNoVersion;
    value::Value value;
  };
  std::vector<SharedRead> sharedReads_;
  int64_t inlineInvalidations_ = 0;

  // The failure being reported.
  std::string error_;
  int errorFrameFp_ = -1;
  const bytecode::CompiledFunction* errorFn_ = nullptr;
  int64_t errorIndex_ = -1;

  // The frame records, last: those no call has reached are memory nothing writes, whole pages
  // of it (a machine is made on the heap).
  // One record past the deepest frame: no frame ever runs in it, so its `entered` stays null
  // and a borrowed call's test of the record above its caller fails there by itself. The record
  // above the current frame is always made.
  union {
    std::array<CallFrame, kMaxFrames + 1> frames_;
  };

  friend struct VmAccess;
  // Task threads and package-function calls run on pooled machines over a shared table.
  friend class ChildMachines;
};

// The global read of every LOAD_GLOBAL, with the function cache's bookkeeping: a callable seen for
// the first time is cached (a miss), seen again unchanged is a hit.
inline bool VirtualMachine::readGlobal(GlobalSlot* slot, value::Value& out) {
  if (slot->id >= fcache_.size()) [[unlikely]]
    fcache_.resize(slot->id + 64);
  FunctionCacheEntry& e = fcache_[slot->id];
  uint64_t version;
  if (!(globals_->shared() ? readShared(slot, out, version)
                           : globals_->ReadVersioned(slot, out, version))) {
    ++fcacheCounters_.misses;
    return false;
  }
  if (e.cached()) {
    if (e.version == version) [[likely]] {
      ++fcacheCounters_.hits;
      ++perf_.functionCacheHits;
      e.lastAccess = ++fcacheTick_;
      ++e.accessCount;
      ++fcacheCounters_.accessSum;
      return true;
    }
    cacheDrop(slot);  // another machine stored a new value
  }
  ++fcacheCounters_.misses;
  switch (out.kind()) {
    case value::ObjectKind::kCompiledFunction:
    case value::ObjectKind::kClosure:
    case value::ObjectKind::kBuiltinFunction:
      cachePut(slot, version, out);
      ++perf_.functionCacheMisses;
      break;
    default:
      break;
  }
  return true;
}

std::unique_ptr<VirtualMachine> NewVirtualMachine();

}  // namespace morvith::vm
