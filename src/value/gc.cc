// The cycle collector: the registry of traced records, the pacing of collections, trial
// deletion, and the bookkeeping of script threads that says when a collection may run.
#include "value/gc.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "base/quiet_threads.h"
#include "value/spin_lock.h"

namespace morvith::value {

namespace {

struct Entry {
  const RefCounted* object;
  GcNode* node;
};

// Collections are paced by the growth of the number of traced records alive, not by how many
// are made: records that reference counting frees again (most of them) cost no collection
// work. The next collection is due once the count has grown by twice as many records as were
// alive after the last one, and by kMinGrowth at least; so a program that builds a large
// structure has its records walked about 1.5 times in all, and unreclaimed rings never make up
// more than about two thirds of the traced records.
constexpr size_t kMinGrowth = 10000;

// The registry: a plain array that only Track's slow path grows, so that registering a record
// while one thread runs is a few stores and never a call. Until tasks run only one thread
// touches it; from then on every change holds gRegistryLock.
Entry* gEntries = nullptr;
size_t gEntryCount = 0;
size_t gEntryRoom = 0;
size_t gNextAt = kMinGrowth;
// Below this count a record is registered at once: there is room, and no collection is due.
size_t gQuickLimit = 0;
SpinSharedMutex gRegistryLock;

void setQuickLimit() { gQuickLimit = std::min(gEntryRoom, gNextAt); }

// Makes room for one more entry; false when there is no memory for it.
bool growRegistry() {
  if (gEntryCount < gEntryRoom) return true;
  size_t room = gEntryRoom ? 2 * gEntryRoom : 1024;
  if (room > GcNode::kUntracked) return false;
  // The first array comes from malloc: a first call of realloc, made deep in a script's run,
  // would take its lazily bound symbol's resolution (which saves every vector register on the
  // stack) a page further down the thread's stack.
  auto* grown = static_cast<Entry*>(gEntries ? std::realloc(gEntries, room * sizeof(Entry))
                                             : std::malloc(room * sizeof(Entry)));
  if (!grown) return false;
  gEntries = grown;
  gEntryRoom = room;
  setQuickLimit();
  return true;
}

// Script threads: registered ones (the main thread included) and those of them not parked or
// stopped. gRunning changes under gWorldMu, except when a thread parks or leaves a park with no
// stop asked for (see ParkedScope).
std::mutex gWorldMu;
// Wakes the collector when a thread stops or parks, and stopped threads when the stop ends.
// Never destroyed: detached threads still leave (and notify) while the process exits.
std::condition_variable& gWorldCv = *new std::condition_variable();
std::atomic<int64_t> gRegistered{1};
std::atomic<int64_t> gRunning{1};
// A script thread has taken the stop asked for on, as its collector (guarded by gWorldMu).
bool gStopActive = false;
// Counts the stops that ended (guarded by gWorldMu); stopped threads wait for it to move.
uint64_t gStopEpoch = 0;
// Stops in a row that timed out, for the back-off of the next try (guarded by gWorldMu).
int gMissedStops = 0;
thread_local bool tScriptThread = false;

// The collection's bit of the safepoint word (the other bit belongs to interrupts).
void askCollection() {
  internal::gSafepointRequested.fetch_or(internal::kCollectionAsked, std::memory_order_seq_cst);
}
void endCollectionAsk() {
  internal::gSafepointRequested.fetch_and(static_cast<uint8_t>(~internal::kCollectionAsked),
                                          std::memory_order_seq_cst);
}
bool collectionAsked() {
  return (internal::gSafepointRequested.load(std::memory_order_seq_cst) &
          internal::kCollectionAsked) != 0;
}
// This thread is inside a ParkedScope.
thread_local bool tParked = false;
// This thread is collecting (the destructors of garbage run on it).
thread_local bool tCollecting = false;
// Set while another thread stands for the first one (MainScriptThreadScope).
std::atomic<bool> gMainAdopted{false};

// How long a collector waits for the running script threads to stop. They poll at every loop
// back-edge and call, so they stop within microseconds once they run; the bound covers a
// machine so loaded that a thread waits that long for a processor. A thread that does not stop
// in time is in a call that neither returns nor parks (or waits for a lock that a stopped thread
// holds): the collection is put off rather than stalling every thread for longer, and the next
// tries back off (see pace).
constexpr auto kStopTimeout = std::chrono::milliseconds(200);

bool isFirstThread() { return ::syscall(SYS_gettid) == ::getpid(); }

bool isScriptThread() {
  if (tScriptThread) return true;
  // The process's first thread is the main script thread, unless another stands for it.
  if (gMainAdopted.load(std::memory_order_acquire)) return false;
  thread_local bool first = isFirstThread();
  return first;
}

// Threads that a sanitizer runtime keeps for itself; they never touch script values.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kRuntimeThreads = 1;
#else
constexpr int64_t kRuntimeThreads = 0;
#endif

// Threads of this process, from /proc (0 when it cannot be read).
int64_t processThreads() {
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: fields are counted after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  // Field 3 (state) follows; the thread count is field 20.
  int field = 2;
  for (; *p && field < 20; ++p)
    if (*p == ' ') ++field;
  return std::strtoll(p, nullptr, 10);
}

class RegistryLock {
 public:
  RegistryLock() : locked_(ConcurrentUse()) {
    if (locked_) gRegistryLock.lock();
  }
  ~RegistryLock() {
    if (locked_) gRegistryLock.unlock();
  }

 private:
  bool locked_;
};

GcNode* tracedNode(const RefCounted* object) {
  if (!GcAccess::IsTraced(object)) return nullptr;
  GcNode* node = object->gcNode();
  return node && node->index != GcNode::kUntracked ? node : nullptr;
}

// Marks a record as reached from outside the traced records.
constexpr int32_t kReachable = INT32_MIN;

class Subtract final : public RefVisitor {
  void visit(const RefCounted* target) override {
    if (GcNode* n = tracedNode(target); n && n->refs > 0) --n->refs;
  }
};

class Mark final : public RefVisitor {
 public:
  explicit Mark(std::vector<const RefCounted*>& work) : work_(work) {}

 private:
  void visit(const RefCounted* target) override {
    GcNode* n = tracedNode(target);
    if (!n || n->refs == kReachable) return;
    n->refs = kReachable;
    work_.push_back(target);
  }
  std::vector<const RefCounted*>& work_;
};

// Trial deletion over the whole registry; the caller made sure no other thread runs script code.
size_t collectNow() {
  std::span<const Entry> entries(gEntries, gEntryCount);
  // Kept from one collection to the next: large buffers allocated and freed every time cost
  // the allocator more than the walk itself.
  static std::vector<const RefCounted*>& work = *new std::vector<const RefCounted*>();
  static std::vector<const RefCounted*>& garbage = *new std::vector<const RefCounted*>();
  work.clear();
  garbage.clear();
  try {
    // Counts as they stand. A record nobody counts yet is being made by code that holds it
    // raw: it counts as referenced from outside.
    for (const Entry& e : entries) {
      uint32_t refs = e.object->refCount();
      e.node->refs = refs == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(refs, INT32_MAX));
    }
    Subtract subtract;
    for (const Entry& e : entries) e.object->VisitRefs(subtract);
    // Whatever keeps a count beyond the traced records' own references is referenced from
    // outside; so is everything it reaches.
    Mark mark(work);
    for (const Entry& e : entries) {
      if (e.node->refs > 0) {
        e.node->refs = kReachable;
        work.push_back(e.object);
      }
    }
    while (!work.empty()) {
      const RefCounted* o = work.back();
      work.pop_back();
      o->VisitRefs(mark);
    }
    for (const Entry& e : entries)
      if (e.node->refs == 0) garbage.push_back(e.object);
  } catch (const std::bad_alloc&) {
    return 0;  // no room to collect now; a later collection tries again
  }
  // Hold every garbage record while the rings are cut, so none is freed while another one's
  // references are being dropped; then let them go.
  for (const RefCounted* g : garbage) g->retain();
  for (const RefCounted* g : garbage) const_cast<RefCounted*>(g)->ClearRefs();
  for (const RefCounted* g : garbage) g->release();
  size_t freed = garbage.size();
  garbage.clear();
  return freed;
}

// Every thread but this one is parked or stopped, or runs nothing that touches script values.
bool threadsKnown() {
  return processThreads() ==
         gRegistered.load(std::memory_order_seq_cst) + base::QuietThreads() + kRuntimeThreads;
}

// Sets when the next collection is due: after a collection, once the traced records have grown by
// twice what survived (kMinGrowth at least); after one other threads put off, sooner. A put-off
// collection paced as if it had run would let the unreclaimed rings triple with every miss; but a
// stop that timed out cost every thread a wait, so those tries back off.
void pace(bool ran, bool timedOut) {
  RegistryLock lock;
  size_t alive = gEntryCount;
  size_t full = std::max(kMinGrowth, 2 * alive);
  size_t growth = ran ? full : kMinGrowth;
  if (timedOut) growth = std::min(full, kMinGrowth << std::min(gMissedStops, 16));
  gNextAt = alive + growth;
  setQuickLimit();
}

size_t collectAlone() {
  tCollecting = true;
  size_t freed = collectNow();
  tCollecting = false;
  return freed;
}

// Stops the other script threads, collects, and lets them go. The caller holds gWorldMu and no
// stop is underway. Threads that do not stop in time put the collection off.
size_t stopAndCollect(std::unique_lock<std::mutex>& world) {
  if (!threadsKnown()) {
    // A thread the collector knows nothing of may touch script values at any time.
    endCollectionAsk();
    pace(false, false);
    return 0;
  }
  gStopActive = true;
  askCollection();
  auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  bool still = false;
  bool timedOut = false;
  for (;;) {
    if (gRunning.load(std::memory_order_seq_cst) == 1) {
      still = threadsKnown();
      break;
    }
    if (gWorldCv.wait_until(world, deadline) == std::cv_status::timeout &&
        gRunning.load(std::memory_order_seq_cst) != 1) {
      timedOut = true;
      break;
    }
  }
  size_t freed = still ? collectAlone() : 0;
  gMissedStops = timedOut ? gMissedStops + 1 : 0;
  pace(still, timedOut);
  endCollectionAsk();
  gStopActive = false;
  ++gStopEpoch;
  world.unlock();
  gWorldCv.notify_all();
  return freed;
}

// Stands still until the stop underway ends. The caller holds gWorldMu.
void stopHere(std::unique_lock<std::mutex>& world) {
  uint64_t epoch = gStopEpoch;
  gRunning.fetch_sub(1, std::memory_order_seq_cst);
  gWorldCv.notify_all();
  gWorldCv.wait(world, [&] { return gStopEpoch != epoch; });
  gRunning.fetch_add(1, std::memory_order_seq_cst);
}

// A collection is due (or asked for by CollectCycles).
size_t collect() {
  if (tCollecting) return 0;
  if (!ConcurrentUse()) {
    size_t freed = collectAlone();
    pace(true, false);
    return freed;
  }
  if (tParked || !isScriptThread()) {
    // This thread cannot stop the others; the next script thread to poll collects.
    askCollection();
    pace(false, false);
    return 0;
  }
  std::unique_lock world(gWorldMu);
  if (gStopActive) {
    // Another thread is collecting already: that collection is the one due.
    stopHere(world);
    return 0;
  }
  return stopAndCollect(world);
}

}  // namespace

namespace {

// Registers the record unless there is no memory for it; says whether it did.
[[gnu::noinline]] bool trackSlowly(const RefCounted* object, GcNode* node) noexcept {
  // Making records is also a safepoint: a library call that builds a large result (a parsed
  // document, a query's rows) stops here while another thread collects.
  if (SafepointRequested()) [[unlikely]] StopAtSafepoint();
  bool due;
  {
    RegistryLock lock;
    due = gEntryCount >= gNextAt && !tCollecting;
  }
  // Before the new record is registered: it is not fully made until its constructor returns.
  if (due) collect();
  RegistryLock lock;
  if (!growRegistry()) {
    node->index = GcNode::kUntracked;  // untraced: never collected, never wrong
    return false;
  }
  node->index = static_cast<uint32_t>(gEntryCount);
  gEntries[gEntryCount++] = Entry{object, node};
  return true;
}

}  // namespace

void GcAccess::Track(const RefCounted* object, GcNode* node) noexcept {
  // While one thread runs, a safepoint has nothing to stop for, and below the quick limit no
  // collection is due and the array has room.
  // The count is read only then: with tasks it changes under the lock.
  if (!ConcurrentUse()) [[likely]] {
    size_t n = gEntryCount;
    if (n < gQuickLimit) [[likely]] {
      node->index = static_cast<uint32_t>(n);
      gEntries[n] = Entry{object, node};
      gEntryCount = n + 1;
      object->traced_ = true;
      return;
    }
  }
  if (trackSlowly(object, node)) object->traced_ = true;
}

namespace {

// Takes the record's entry out of the registry (the last entry fills its place); the caller
// holds the registry (one thread, or the lock). Says whether the record was registered.
[[gnu::always_inline]] inline bool removeEntry(GcNode* node) noexcept {
  uint32_t i = node->index;
  if (i == GcNode::kUntracked) return false;
  Entry last = gEntries[--gEntryCount];
  gEntries[i] = last;
  // The moved record's owner may be testing its index without the lock (~Traced).
  __atomic_store_n(&last.node->index, i, __ATOMIC_RELAXED);
  node->index = GcNode::kUntracked;
  return true;
}

[[gnu::noinline]] bool untrackLocked(GcNode* node) noexcept {
  RegistryLock lock;
  return removeEntry(node);
}

}  // namespace

void GcAccess::Untrack(const RefCounted* object, GcNode* node) noexcept {
  if (ConcurrentUse() ? untrackLocked(node) : removeEntry(node)) object->traced_ = false;
}

size_t CollectCycles() { return collect(); }

size_t TracedCount() {
  RegistryLock lock;
  return gEntryCount;
}

void StopAtSafepoint() noexcept {
  // The poll may have been taken for an interrupt alone.
  if (!(internal::gSafepointRequested.load(std::memory_order_relaxed) &
        internal::kCollectionAsked)) {
    return;
  }
  if (!ConcurrentUse() || tParked || tCollecting || !isScriptThread()) return;
  std::unique_lock world(gWorldMu);
  if (!collectionAsked()) return;  // it has run
  if (gStopActive) {
    stopHere(world);
  } else {
    // Asked for by a thread that cannot collect itself.
    stopAndCollect(world);
  }
}

namespace internal {

void ScriptThreadStarting() {
  // Not while a collection runs: the new thread counts as running from here on.
  std::lock_guard world(gWorldMu);
  gRegistered.fetch_add(1, std::memory_order_seq_cst);
  gRunning.fetch_add(1, std::memory_order_seq_cst);
}

void ScriptThreadNotStarted() { ScriptThreadLeaving(); }

void ScriptThreadEntered() { tScriptThread = true; }

void ScriptThreadLeaving() {
  {
    std::lock_guard world(gWorldMu);
    gRunning.fetch_sub(1, std::memory_order_seq_cst);
    gRegistered.fetch_sub(1, std::memory_order_seq_cst);
  }
  gWorldCv.notify_all();
}

}  // namespace internal

MainScriptThreadScope::MainScriptThreadScope() noexcept : adopted_(!isFirstThread()) {
  if (!adopted_) return;
  tScriptThread = true;
  gMainAdopted.store(true, std::memory_order_release);
  base::AddQuietThread();
}

MainScriptThreadScope::~MainScriptThreadScope() {
  if (!adopted_) return;
  // The first thread is about to run again: from here on it is no quiet thread, so no
  // collection runs until the process ends.
  base::RemoveQuietThread();
}

namespace {

// Parking and leaving a park take no lock while no stop is asked for. The count and the request
// flag are both sequentially consistent: a thread that leaves its park either sees the request
// (and waits for the stop to end), or the collector sees it running (and waits for it to stop).
bool park() noexcept {
  if (!ConcurrentUse() || tParked || tCollecting || !isScriptThread()) return false;
  tParked = true;
  gRunning.fetch_sub(1, std::memory_order_seq_cst);
  if (collectionAsked()) [[unlikely]] {
    std::lock_guard world(gWorldMu);
    gWorldCv.notify_all();  // the collector may be waiting for this thread
  }
  return true;
}

void unpark() noexcept {
  gRunning.fetch_add(1, std::memory_order_seq_cst);
  if (collectionAsked()) [[unlikely]] {
    std::unique_lock world(gWorldMu);
    // Still parked while a stop is underway: the collector may be counting on it.
    gRunning.fetch_sub(1, std::memory_order_seq_cst);
    gWorldCv.notify_all();
    while (gStopActive) {
      uint64_t epoch = gStopEpoch;
      gWorldCv.wait(world, [&] { return gStopEpoch != epoch; });
    }
    gRunning.fetch_add(1, std::memory_order_seq_cst);
  }
  tParked = false;
}

// Blocking calls inside base park through these.
[[maybe_unused]] const bool gHooksInstalled = (base::SetParkHooks(park, unpark), true);

}  // namespace

ParkedScope::ParkedScope() noexcept : parked_(park()) {}

ParkedScope::~ParkedScope() {
  if (parked_) unpark();
}

}  // namespace morvith::value
