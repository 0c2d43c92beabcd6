// The cycle collector: the registry of traced records, the pacing of collections, trial
// deletion, and the bookkeeping of script threads that says when a collection may run.
#include "value/gc.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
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

// The registry. Until tasks run only one thread touches it; from then on every change holds
// gRegistryLock.
std::vector<Entry>* gEntries = new std::vector<Entry>();
size_t gNextAt = kMinGrowth;
bool gCollecting = false;
SpinSharedMutex gRegistryLock;

// Script threads: registered ones (the main thread included) and those of them not parked.
std::mutex gWorldMu;
std::atomic<int64_t> gRegistered{1};
std::atomic<int64_t> gRunning{1};
thread_local bool tScriptThread = false;
// Set while another thread stands for the first one (MainScriptThreadScope).
std::atomic<bool> gMainAdopted{false};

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
  std::vector<Entry>& entries = *gEntries;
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

size_t collect() {
  if (gCollecting) return 0;
  size_t freed = 0;
  bool ran = false;
  if (!ConcurrentUse()) {
    gCollecting = true;
    freed = collectNow();
    gCollecting = false;
    ran = true;
  } else if (isScriptThread()) {
    // No script thread may leave its parked state while this one collects.
    std::lock_guard world(gWorldMu);
    if (gRunning.load(std::memory_order_acquire) == 1 &&
        processThreads() ==
            gRegistered.load(std::memory_order_acquire) + base::QuietThreads() + kRuntimeThreads) {
      gCollecting = true;
      freed = collectNow();
      gCollecting = false;
      ran = true;
    }
  }
  RegistryLock lock;
  size_t alive = gEntries->size();
  // A collection other threads put off is tried again after kMinGrowth more records: pacing
  // it as after a collection would let the unreclaimed rings triple with every miss (a
  // server's connection threads, each a moment out of its parked wait, make misses common).
  gNextAt = alive + (ran ? std::max(kMinGrowth, 2 * alive) : kMinGrowth);
  return freed;
}

}  // namespace

void GcAccess::Track(const RefCounted* object, GcNode* node) noexcept {
  bool due;
  {
    RegistryLock lock;
    due = gEntries->size() >= gNextAt && !gCollecting;
  }
  // Before the new record is registered: it is not fully made until its constructor returns.
  if (due) collect();
  RegistryLock lock;
  try {
    node->index = static_cast<uint32_t>(gEntries->size());
    gEntries->push_back(Entry{object, node});
    object->traced_ = true;
  } catch (const std::bad_alloc&) {
    node->index = GcNode::kUntracked;  // untraced: never collected, never wrong
  }
}

void GcAccess::Untrack(const RefCounted* object, GcNode* node) noexcept {
  RegistryLock lock;
  uint32_t i = node->index;
  if (i == GcNode::kUntracked) return;
  std::vector<Entry>& entries = *gEntries;
  Entry last = entries.back();
  entries[i] = last;
  // The moved record's owner may be testing its index without the lock (~Traced).
  __atomic_store_n(&last.node->index, i, __ATOMIC_RELAXED);
  entries.pop_back();
  node->index = GcNode::kUntracked;
  object->traced_ = false;
}

size_t CollectCycles() { return collect(); }

size_t TracedCount() {
  RegistryLock lock;
  return gEntries->size();
}

namespace internal {

void ScriptThreadStarting() {
  gRegistered.fetch_add(1, std::memory_order_acq_rel);
  gRunning.fetch_add(1, std::memory_order_acq_rel);
}

void ScriptThreadNotStarted() { ScriptThreadLeaving(); }

void ScriptThreadEntered() { tScriptThread = true; }

void ScriptThreadLeaving() {
  gRunning.fetch_sub(1, std::memory_order_acq_rel);
  gRegistered.fetch_sub(1, std::memory_order_acq_rel);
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

ParkedScope::ParkedScope() noexcept : parked_(ConcurrentUse() && isScriptThread()) {
  if (parked_) gRunning.fetch_sub(1, std::memory_order_release);
}

ParkedScope::~ParkedScope() {
  if (!parked_) return;
  std::lock_guard world(gWorldMu);
  gRunning.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace morvith::value
