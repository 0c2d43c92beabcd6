// Machine state: stack, frames, globals with the function cache's bookkeeping, and the run phases.
#include "vm/virtual_machine.h"

#include <fmt/core.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/placement.h"
#include "value/grow.h"

namespace morvith::vm {

using bytecode::CompiledFunction;
using value::Value;

namespace {

thread_local VirtualMachine* tlsCurrent = nullptr;

// Makes `vm` the thread's current machine for the scope's life.
class CurrentScope {
 public:
  explicit CurrentScope(VirtualMachine* vm) : saved_(tlsCurrent) { tlsCurrent = vm; }
  ~CurrentScope() { tlsCurrent = saved_; }

 private:
  VirtualMachine* saved_;
};

constexpr size_t kStackBytes = static_cast<size_t>(kMaxStackSize) * sizeof(Value);

const bytecode::CodeUnit& EmptyUnit() {
  static const bytecode::CodeUnit* unit = [] {
    auto* u = new bytecode::CodeUnit();
    u->retain();
    return u;
  }();
  return *unit;
}

// The value stack of the last machine that ended, for the next machine to take: a run ends its
// machine just before the process exits, where unmapping the touched stack would only be work
// that the exit does anyway. Its slots hold null or inline bits, as above sp_ in a live machine.
constinit std::atomic<Value*> gSpareStack{nullptr};

}  // namespace

VirtualMachine* VirtualMachine::Current() { return tlsCurrent; }

VirtualMachine::VirtualMachine() : globals_(std::make_shared<GlobalTable>()) {
  makeFrames(4);
  // Reserved, not committed: pages appear as the stack first reaches them. Fresh anonymous
  // pages are zero bytes, which is the null value. Every slot above sp_ holds null or inline
  // bits that a return left (never an object), so a push may write over it.
  stack_ = gSpareStack.exchange(nullptr, std::memory_order_acquire);
  if (stack_ == nullptr) {
    // Placed above the shared libraries, so that the stack's first pages share their page
    // tables.
    void* mem = mmap(base::AboveLoader(), kStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) throw std::bad_alloc();
    stack_ = static_cast<Value*>(mem);
  }
  sp_ = stack_;
  stackLimit_ = stack_ + kMaxStackSize;
  fusedLimit_ = stackLimit_ - kFusedRoom;
  registerBuiltins();
}

VirtualMachine::~VirtualMachine() {
  for (int i = 0; i <= fp_; ++i) {
    frames_[i].internals.clear();
    frames_[i].defers.clear();
  }
  std::destroy_n(frames_.data(), framesMade_);
  truncateStack(stack_);
  Value* none = nullptr;
  if (!gSpareStack.compare_exchange_strong(none, stack_, std::memory_order_release)) {
    munmap(stack_, kStackBytes);
  }
}

std::unique_ptr<VirtualMachine> NewVirtualMachine() { return std::make_unique<VirtualMachine>(); }

// ---- Stack ----------------------------------------------------------------------------------

void VirtualMachine::truncateStack(Value* newTop) {
  // Inline values only need their slot zeroed; no reference count is touched for them. A
  // pending method (left by a call that failed before it was made) gives its reference back.
  for (Value* p = sp_; p > newTop;) {
    --p;
    if (IsPendingMethod(*p)) [[unlikely]] UnmarkPendingMethod(p);
    p->reset();
  }
  sp_ = newTop;
}

std::expected<void, std::string> VirtualMachine::Push(Value v) {
  if (sp_ >= stackLimit_) {
    return std::unexpected(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  *sp_++ = std::move(v);
  return {};
}

std::expected<Value, std::string> VirtualMachine::Pop() {
  if (sp_ <= stack_) return std::unexpected("stack underflow: cannot pop from empty stack");
  return popValue();
}

bool VirtualMachine::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool VirtualMachine::needFailed(const char* wrap) {
  error_ = std::string(wrap) + "stack underflow: cannot pop from empty stack";
  return false;
}

// ---- Globals ----------------------------------------------------------------------------------

VirtualMachine::UnitView* VirtualMachine::unitForSlow(const bytecode::CodeUnit* unit) {
  if (!unit) unit = &EmptyUnit();
  if (lastUnit_ && lastUnit_->unit == unit && lastUnit_->nconst == unit->Constants.size() &&
      lastUnit_->slots.size() == unit->Names.size()) {
    return lastUnit_;
  }
  auto& view = units_[unit];
  if (!view) {
    view = std::make_unique<UnitView>();
    view->unit = unit;
    auto home = std::static_pointer_cast<GlobalTable>(unit->home.lock());
    if (home && home != globals_) {
      // Tasks may reach the other table through this unit from now on.
      if (value::ConcurrentUse()) home->MarkShared();
      view->home = std::move(home);
    }
  }
  if (view->slots.size() != unit->Names.size()) view->slots.resize(unit->Names.size(), nullptr);
  view->nnames = view->slots.size();
  view->ownNames = view->home ? 0 : view->nnames;
  // A unit and the functions among its constants hold each other, so those live as long as the
  // process; pinned, their calls from many tasks write no shared count.
  for (size_t i = view->nconst; i < unit->Constants.size(); ++i) {
    const auto* fn = unit->Constants[i].as<bytecode::CompiledFunction>();
    if (fn && fn->unit.get() == unit) fn->Pin();
  }
  view->constants = unit->Constants.data();
  view->nconst = unit->Constants.size();
  lastUnit_ = view.get();
  return lastUnit_;
}

const VirtualMachine::UnitView::MethodSite* VirtualMachine::UnitView::otherWay(
    const MethodSite* first, uint32_t layout) const {
  for (size_t i = 1; i < kSiteWays; ++i) {
    if (first[i].layout == layout) return first + i;
  }
  static const MethodSite none;
  return &none;
}

void VirtualMachine::UnitView::rememberSite(uint16_t n, const MethodSite& s) {
  if (n > nsites) {
    sites.resize(static_cast<size_t>(n) * kSiteWays);
    nsites = n;
  }
  MethodSite* ways = &sites[static_cast<size_t>(n - 1) * kSiteWays];
  size_t i = 0;
  while (i + 1 < kSiteWays && ways[i].layout != s.layout) ++i;
  for (; i > 0; --i) ways[i] = ways[i - 1];
  ways[0] = s;
}

GlobalSlot* VirtualMachine::resolveName(UnitView* u, int32_t index) {
  GlobalSlot* slot = (u->home ? u->home : globals_)->Intern(u->unit->Names[index]);
  // The run loop reads the cache entry of a slot of this machine's table unchecked.
  if (!u->home && slot->id >= fcache_.size()) fcache_.resize(slot->id + 64);
  u->slots[index] = slot;
  return slot;
}

void VirtualMachine::cachePut(GlobalSlot* slot, uint64_t version, const Value& v) {
  if (slot->id >= fcache_.size()) fcache_.resize(slot->id + 64);
  if (fcacheCounters_.size >= kFunctionCacheMaxSize) {
    // Evict the least recently used entry.
    size_t victim = 0;
    for (size_t i = 1; i < fcacheIds_.size(); ++i) {
      if (fcache_[fcacheIds_[i]].lastAccess < fcache_[fcacheIds_[victim]].lastAccess) victim = i;
    }
    FunctionCacheEntry& v = fcache_[fcacheIds_[victim]];
    fcacheCounters_.accessSum -= v.accessCount;
    v = FunctionCacheEntry{};
    fcacheIds_[victim] = fcacheIds_.back();
    fcacheIds_.pop_back();
    --fcacheCounters_.size;
  }
  FunctionCacheEntry& e = fcache_[slot->id];
  const auto* fn = v.as<CompiledFunction>();
  e.version = version;
  e.directVersion = fn && fn->unit ? version : kNoVersion;
  e.lastAccess = ++fcacheTick_;
  e.accessCount = 1;
  ++fcacheCounters_.accessSum;
  ++fcacheCounters_.size;
  fcacheIds_.push_back(slot->id);
}

void VirtualMachine::cacheDrop(GlobalSlot* slot) {
  if (slot->id >= fcache_.size()) return;
  FunctionCacheEntry& e = fcache_[slot->id];
  if (!e.cached()) return;
  fcacheCounters_.accessSum -= e.accessCount;
  e = FunctionCacheEntry{};
  --fcacheCounters_.size;
  auto it = std::find(fcacheIds_.begin(), fcacheIds_.end(), slot->id);
  if (it != fcacheIds_.end()) {
    *it = fcacheIds_.back();
    fcacheIds_.pop_back();
  }
}

bool VirtualMachine::readShared(GlobalSlot* slot, Value& out, uint64_t& version) {
  if (slot->id >= sharedReads_.size()) sharedReads_.resize(slot->id + 64);
  SharedRead& kept = sharedReads_[slot->id];
  uint64_t now = GlobalTable::StoredVersion(slot);
  if (kept.version == now) {
    out = kept.value;
    version = now;
    return true;
  }
  if (!globals_->ReadVersioned(slot, out, version)) return false;
  bool keep = !out.isObject();
  if (!keep) {
    switch (out.kind()) {
      case value::ObjectKind::kCompiledFunction:
      case value::ObjectKind::kClosure:
      case value::ObjectKind::kBuiltinFunction:
      case value::ObjectKind::kModule:
      case value::ObjectKind::kString:  // module names among them
      case value::ObjectKind::kMutex:
      case value::ObjectKind::kRWMutex:
        keep = true;
        break;
      default:
        break;
    }
  }
  if (keep) {
    kept.value = out;
    kept.version = version;
  } else {
    kept = SharedRead{};
  }
  return true;
}

void VirtualMachine::storeGlobal(GlobalSlot* slot, Value v) {
  cacheDrop(slot);
  inlineInvalidations_ += 2;  // one method and one type invalidation per store
  globals_->Store(slot, std::move(v));
}

std::optional<Value> VirtualMachine::GetGlobal(std::string_view name) {
  GlobalSlot* slot = globals_->Find(name);
  if (!slot) {
    ++fcacheCounters_.misses;
    return std::nullopt;
  }
  Value v;
  if (!readGlobal(slot, v)) return std::nullopt;
  return v;
}

void VirtualMachine::SetGlobal(std::string_view name, Value v) {
  storeGlobal(globals_->Intern(name), std::move(v));
}

// ---- Frames and calls -------------------------------------------------------------------------

void VirtualMachine::makeFrames(int count) {
  count = std::min(count, kMaxFrames + 1);
  for (; framesMade_ < count; ++framesMade_) new (&frames_[framesMade_]) CallFrame();
  pushBelow_ = std::min(kMaxFrames - 1, framesMade_ - 2);
}

bool VirtualMachine::pushFrame(const CompiledFunction* fn, Closure* closure, bool hasClosure,
                               int64_t base, int64_t resultSlot) {
  if (fp_ + 1 >= kMaxFrames) return fail("call stack overflow: maximum call depth exceeded");
  if (fp_ >= pushBelow_) makeFrames(fp_ + 11);
  CallFrame& f = frames_[++fp_];
  f.fn = fn;
  f.entered = nullptr;
  f.code = runCode(fn, f.slots);
  f.end = f.code + fn->instructions.size();
  f.closure = closure;
  f.hasClosure = hasClosure;
  f.ip = f.code;
  f.base = stack_ + base;
  f.resultSlot = stack_ + resultSlot;
  f.unit = unitFor(fn->unit.get());
  f.floor = f.base + f.slots;
  f.consts = f.unit->constants;
  f.internals.clear();
  f.defers.clear();
  return true;
}

// Reserves fn's local slots above the arguments already on the stack.
static bool ReserveLocals(Value*& sp, Value* limit, int64_t have, int64_t want) {
  if (want <= have) return true;
  if (limit - sp < want - have) return false;
  Value empty = EmptySlot();
  for (int64_t i = have; i < want; ++i) *sp++ = empty;
  return true;
}

// Makes room for `extra` more elements (doubling); false when the memory is not there.
bool VirtualMachine::RoomFor(value::Array& a, size_t extra) noexcept {
  auto& elements = a.Elements();
  size_t need = elements.size() + extra;
  if (need <= elements.capacity()) return true;
  try {
    value::GrowElements(elements, std::max(need, elements.capacity() * 2));
    return true;
  } catch (const std::exception&) {
    return false;  // the copying path reports it
  }
}

// `xs = append(xs, ...)` where the array is held only by the variable xs and by the argument:
// the variable is overwritten with the result right after the call, so nothing can tell the
// old array from the new one and the elements are added in place (amortised constant time
// instead of a copy per call). The call must be followed directly by the store to the very
// variable the array sits in; a captured variable (a cell) never qualifies.
bool VirtualMachine::appendInPlace(const value::BuiltinFunction& bf, Value* args, int n) {
  if (n < 2 || fp_ < 0 || args + n != sp_) return false;
  auto* a = args[0].as<value::Array>();
  if (!a || a->refCount() != 2 || &bf != AppendBuiltin()) return false;
  const CallFrame& f = frames_[fp_];
  const auto& code = f.fn->instructions;
  size_t at = static_cast<size_t>(f.ip - f.code);
  if (at == 0 || at >= code.size()) return false;
  const bytecode::Instruction call = code[at - 1];
  if (call.Op != bytecode::Opcode::kCall || call.Operand != n) return false;
  const bytecode::Instruction next = code[at];
  if (next.Op != bytecode::Opcode::kStoreVar || next.Operand < 0 ||
      next.Operand >= f.fn->localCount) {
    return false;
  }
  const Value& variable = f.base[next.Operand];
  if (!variable.isObject() || variable.asObject() != a) return false;
  if (!RoomFor(*a, static_cast<size_t>(n - 1))) return false;
  for (Value* p = args + 1; p < args + n; ++p) a->Elements().push_back(*p);
  return true;
}

// Calls a builtin on the n values from `first` up (the stack's top ones) and leaves its result
// in `resultSlot` as the new top.
VirtualMachine::CallOutcome VirtualMachine::finishBuiltin(const value::BuiltinFunction& bf,
                                                          Value* first, int n, Value* resultSlot) {
  Value result = bf.Call(std::span<const Value>(first, static_cast<size_t>(n)));
  if (const auto* err = result.as<value::Error>()) {
    fail("builtin function error: " + err->Message());
    return CallOutcome::kError;
  }
  // truncateStack, inline: a call leaves only a few slots above its result's.
  for (Value* p = sp_; p > resultSlot;) {
    --p;
    if (IsPendingMethod(*p)) [[unlikely]] UnmarkPendingMethod(p);
    p->reset();
  }
  new (resultSlot) Value(std::move(result));
  sp_ = resultSlot + 1;
  return CallOutcome::kDone;
}

VirtualMachine::CallOutcome VirtualMachine::setupCall(int64_t calleeIndex, int n) {
  Value* calleeSlot = stack_ + calleeIndex;
  Value* args = calleeSlot + 1;
  const Value* target = calleeSlot;
  if (BoundMethod* bm = calleeSlot->as<BoundMethod>()) {
    if (sp_ >= stackLimit_) {
      fail(fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
      return CallOutcome::kError;
    }
    if (const auto* bf = bm->Method.as<value::BuiltinFunction>(); bf && bf != appendFn_) {
      // A library method (`b.WriteString(s)`, `m.has(k)`): the receiver takes the callee's
      // slot as argument 0, so nothing moves; the bound method lives until the call returns.
      Value bound = std::move(*calleeSlot);
      new (calleeSlot) Value(bm->Receiver);
      return finishBuiltin(*bf, calleeSlot, n + 1, calleeSlot);
    }
    for (Value* p = sp_; p > args; --p) *p = std::move(p[-1]);
    *args = bm->Receiver;
    ++sp_;
    ++n;
    target = &bm->Method;
  }
  const CompiledFunction* fn = nullptr;
  Closure* closure = nullptr;
  if (const auto* cf = target->as<CompiledFunction>()) {
    fn = cf;
  } else if (Closure* c = target->as<Closure>()) {
    closure = c;
    fn = c->function.get();
  } else if (const auto* bf = target->as<value::BuiltinFunction>()) {
    if (appendInPlace(*bf, args, n)) {
      Value result = std::move(*args);
      truncateStack(calleeSlot);
      *sp_++ = std::move(result);
      return CallOutcome::kDone;
    }
    return finishBuiltin(*bf, args, n, calleeSlot);
  } else {
    fail(fmt::format("cannot call non-function type: {}", target->Type()));
    return CallOutcome::kError;
  }

  ++perf_.totalCalls;
  int64_t params = fn->paramCount;
  if (n > params || (n < params && fn->defaultValues.empty())) {
    fail(fmt::format("function {} expects {} arguments, got {}", fn->name, params, n));
    return CallOutcome::kError;
  }
  for (int64_t j = n; j < params; ++j) {
    if (j >= static_cast<int64_t>(fn->defaultValues.size()) || !fn->defaultValues[j]) {
      fail(fmt::format("missing argument for parameter {} (no default value)", j));
      return CallOutcome::kError;
    }
  }
  ++perf_.framePoolHits;
  if (!ReserveLocals(sp_, stackLimit_, n, std::max(frameSlots(fn), params))) {
    fail(fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
    return CallOutcome::kError;
  }
  for (int64_t j = n; j < params; ++j) {
    auto v = executeDefaultValue(fn->defaultValues[j].get());
    if (!v) {
      fail(fmt::format("failed to evaluate default value for parameter {}: {}", j, v.error()));
      return CallOutcome::kError;
    }
    args[j] = std::move(*v);
  }
  if (!pushFrame(fn, closure, true, calleeIndex + 1, calleeIndex)) return CallOutcome::kError;
  return CallOutcome::kFramePushed;
}

void VirtualMachine::unwindTo(int fp, Value* height) {
  while (fp_ > fp) {
    frames_[fp_].internals.clear();
    frames_[fp_].defers.clear();
    frames_[fp_].closure = nullptr;
    --fp_;
  }
  if (sp_ > height) truncateStack(height);
}

std::expected<Value, std::string> VirtualMachine::executeDefaultValue(const CompiledFunction* fn) {
  int noted = fp_;
  Value* height = sp_;
  ++perf_.framePoolHits;
  int64_t base = sp_ - stack_;
  if (!ReserveLocals(sp_, stackLimit_, 0, frameSlots(fn))) {
    truncateStack(height);
    return std::unexpected(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  if (!pushFrame(fn, nullptr, false, base, base)) {
    truncateStack(height);
    return std::unexpected(error_);
  }
  if (!execute(noted, LoopMode::kDefault)) {
    unwindTo(noted, height);
    return std::unexpected(error_);
  }
  if (fp_ != noted || sp_ <= height) {
    unwindTo(std::min(fp_, noted), height);
    return std::unexpected(
        "default value function did not return a value: stack underflow: cannot pop from empty "
        "stack");
  }
  Value v = popValue();
  truncateStack(height);
  return v;
}

void VirtualMachine::runDeferred(CallFrame& frame) {
  int self = fp_;
  std::vector<DeferredCall> calls = std::move(frame.defers);
  frame.defers.clear();
  for (size_t i = calls.size(); i-- > 0;) {
    DeferredCall& call = calls[i];
    Value* height = sp_;
    if (stackLimit_ - sp_ < static_cast<int64_t>(call.args.size()) + 1) continue;
    *sp_++ = call.function;
    for (const Value& a : call.args) *sp_++ = a;
    CallOutcome outcome = setupCall(height - stack_, static_cast<int>(call.args.size()));
    if (outcome == CallOutcome::kFramePushed) {
      if (!execute(self, LoopMode::kNested)) unwindTo(self, height);
      if (fp_ < self) return;  // HALT inside the deferred call
    }
    // A failed or finished deferred call leaves the stack as it found it.
    unwindTo(self, height);
  }
}

bool VirtualMachine::makeClosure(CallFrame& frame, int32_t index, uint16_t byValue) {
  const UnitView& unit = *frame.unit;
  if (static_cast<uint32_t>(index) >= unit.nconst) [[unlikely]] {
    return fail(fmt::format("constant index {} out of range [0, {})", index, unit.nconst));
  }
  const auto* fn = unit.constants[index].as<CompiledFunction>();
  if (!fn) [[unlikely]] {
    return fail(fmt::format("OpClosure: constant at index {} is not a CompiledFunction", index));
  }
  if (sp_ >= stackLimit_) [[unlikely]] {
    return fail(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  // The closure is made first and its values put in place: moving a finished set into it
  // would move every value again. It is reachable only from here until it is pushed, and what
  // it holds meanwhile is counted, so a collection while its cells are made sees it rightly.
  int64_t n = std::max<int64_t>(fn->numFree, 0);
  auto* made = new Closure(fn, static_cast<size_t>(n));
  made->retain();  // the maker's reference, taken here: Ref's constructor is not inlined
  auto closure = value::Ref<Closure>::adopt(made);
  FreeValues& free = closure->free;
  if (n == static_cast<int64_t>(fn->capturedLocalIndices.size())) [[likely]] {
    const int64_t* captured = fn->capturedLocalIndices.data();
    auto locals = static_cast<uint64_t>(frame.fn->localCount);
    for (int64_t i = 0; i < n; ++i) {
      int64_t e = captured[i];
      if (static_cast<uint64_t>(e) < locals) {
        Value& slot = frame.base[e];
        // A cell already shared, or a parameter nothing stores to.
        if (slot.is(value::ObjectKind::kCell) || (i < 16 && (byValue >> i & 1))) {
          free.push_back(slot);
        } else {
          Value cell(value::MakeRef<value::Cell>(slot));
          if (!isAsyncTask_) slot = cell;
          free.push_back(std::move(cell));
        }
      } else if (e < 0 && frame.closure && static_cast<size_t>(~e) < frame.closure->free.size()) {
        // An entry that is no cell is a value nothing stores to (see MarkValueCaptures): copied,
        // never replaced, as other threads may be reading it.
        free.push_back(frame.closure->free[~e]);
      } else {
        free.push_back(Value(value::MakeRef<value::Cell>(EmptySlot())));
      }
    }
  } else {
    for (int64_t i = 0; i < n; ++i) free.push_back(Value(value::MakeRef<value::Cell>(EmptySlot())));
  }
  *sp_++ = Value(std::move(closure));
  return true;
}

// ---- Running --------------------------------------------------------------------------------

std::string VirtualMachine::runtimeError(const std::string& message) const {
  if (errorFn_ && errorIndex_ >= 0 &&
      static_cast<size_t>(errorIndex_) < errorFn_->sourceMap.size()) {
    const syntax::Position pos = errorFn_->sourceMap[static_cast<size_t>(errorIndex_)];
    return fmt::format("runtime error at {}:{}:{}: {}", pos.Filename.view(), pos.Line, pos.Column,
                       message);
  }
  return "runtime error: " + message;
}

namespace {
// A script that asks for more memory than there is ends its run with an error, not the process.
template <class F>
auto GuardMemory(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected("runtime error: out of memory");
  } catch (const std::length_error&) {
    return std::unexpected("runtime error: out of memory");
  }
}
}  // namespace

std::expected<void, std::string> VirtualMachine::ExecuteFunction(
    const value::Ref<CompiledFunction>& fn) {
  return GuardMemory([&] { return executeFunction(fn); });
}

std::expected<Value, std::string> VirtualMachine::Run() {
  return GuardMemory([&] { return run(); });
}

std::expected<void, std::string> VirtualMachine::executeFunction(
    const value::Ref<CompiledFunction>& fn) {
  CurrentScope current(this);
  int noted = fp_;
  int64_t base = sp_ - stack_;
  ++perf_.framePoolHits;
  if (!ReserveLocals(sp_, stackLimit_, 0, frameSlots(fn.get()))) {
    return std::unexpected(
        fmt::format("failed to create function frame: stack overflow: maximum stack size "
                    "exceeded (limit: {})",
                    kMaxStackSize));
  }
  if (!pushFrame(fn.get(), nullptr, false, base, base)) {
    return std::unexpected("failed to create function frame: " + error_);
  }
  if (!execute(noted, LoopMode::kRun)) return std::unexpected(runtimeError(error_));
  return {};
}

std::expected<Value, std::string> VirtualMachine::run() {
  CurrentScope current(this);
  if (!topLevel_ || topLevel_->instructions.empty()) return Value();
  if (fp_ < 0) {
    ++perf_.framePoolHits;
    if (!ReserveLocals(sp_, stackLimit_, 0, frameSlots(topLevel_.get()))) {
      return std::unexpected(
          fmt::format("failed to create main frame: stack overflow: maximum stack size exceeded "
                      "(limit: {})",
                      kMaxStackSize));
    }
    int64_t base = sp_ - stack_ - frameSlots(topLevel_.get());
    if (!pushFrame(topLevel_.get(), nullptr, false, base, base)) {
      return std::unexpected("failed to create main frame: " + error_);
    }
  }
  if (!execute(-1, LoopMode::kRun)) return std::unexpected(runtimeError(error_));

  if (!isPackageLoad_ && !isAsyncTask_) {
    truncateStack(stack_);
    std::vector<value::Ref<CompiledFunction>> inits = initFuncs_;
    for (const auto& fn : inits) {
      if (auto r = executeFunction(fn); !r) return std::unexpected("error in init(): " + r.error());
    }
    if (auto mainFn = GetGlobal("main")) {
      if (auto* fn = mainFn->as<CompiledFunction>()) {
        value::Ref<CompiledFunction> keep(fn);
        if (auto r = executeFunction(keep); !r) {
          return std::unexpected("error in main(): " + r.error());
        }
      }
    }
  }
  if (sp_ > stack_) return popValue();
  return Value();
}

std::expected<Value, std::string> VirtualMachine::CallValue(const Value& callee,
                                                            std::span<const Value> args) {
  CurrentScope current(this);
  int noted = fp_;
  Value* height = sp_;
  if (stackLimit_ - sp_ < static_cast<int64_t>(args.size()) + 1) {
    return std::unexpected(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  *sp_++ = callee;
  for (const Value& a : args) *sp_++ = a;
  switch (setupCall(height - stack_, static_cast<int>(args.size()))) {
    case CallOutcome::kError:
      unwindTo(noted, height);
      return std::unexpected(error_);
    case CallOutcome::kDone:
      break;
    case CallOutcome::kFramePushed:
      if (!execute(noted, LoopMode::kNested)) {
        unwindTo(noted, height);
        return std::unexpected(error_);
      }
      break;
  }
  if (fp_ < noted) return std::unexpected("lost call frame during execution");
  if (sp_ <= height) return Value();
  Value result = popValue();
  unwindTo(noted, height);
  return result;
}

// ---- Loading --------------------------------------------------------------------------------

std::expected<void, std::string> VirtualMachine::LoadModule(const bytecode::BytecodeModule& module,
                                                            std::string_view filePath) {
  // Forget cached callables: the new code may bind other values to the same names.
  for (uint32_t id : fcacheIds_) fcache_[id] = FunctionCacheEntry{};
  fcacheIds_.clear();
  fcacheCounters_.size = 0;
  fcacheCounters_.accessSum = 0;

  unit_ = module.Unit;
  if (unit_ && unit_->home.expired()) unit_->home = globals_;
  // The top-level code runs in a function of its own whose slot count covers every slot the
  // installed instructions name.
  auto top = value::MakeRef<CompiledFunction>();
  if (module.MainFunction) {
    top->instructions = module.MainFunction->instructions;
    top->modulePath = module.MainFunction->modulePath;
  }
  top->name = "main";
  top->sourceMap = module.SourceMap;
  top->unit = module.Unit;
  int64_t slots = 0;
  for (const auto& in : top->instructions) {
    if ((in.Op == bytecode::Opcode::kLoadVar || in.Op == bytecode::Opcode::kStoreVar) &&
        in.Operand >= 0) {
      slots = std::max<int64_t>(slots, int64_t{in.Operand} + 1);
    }
  }
  top->localCount = slots;
  topLevel_ = std::move(top);

  for (const auto& [alias, path] : module.ModuleImports) {
    if (auto r = bindImport(alias, path, filePath); !r) {
      return std::unexpected(fmt::format("failed to load module {}: {}", path, r.error()));
    }
  }
  return {};
}

// ---- Statistics -------------------------------------------------------------------------------

Stats VirtualMachine::GetPerformanceStats() const {
  return BuildPerformanceStats(perf_, fcacheCounters_, inlineInvalidations_);
}

bool VirtualMachine::IsOptimizationEnabled(std::string_view feature) const {
  return feature == "frame_pooling" || feature == "object_pooling" || feature == "inline_caching" ||
         feature == "type_check_caching" || feature == "method_lookup_caching" ||
         feature == "function_caching" || feature == "stack_optimization";
}

}  // namespace morvith::vm
