/*
 * Checks the text that schedule and lock records print, then the locks themselves when one thread
 * acquires and another releases. The printing tests set lock state by hand through State() under
 * Mu(), while the last test drives ReleasableLock and ReleasableRWLock with real threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "value/mutex.h"
#include "value/schedule.h"

namespace morvith::value {
namespace {

TEST(RecordsTest, SchedulePrintedForms) {
  // The expression is printed as given, whatever the fields hold: j2 has empty fields and still
  // shows @daily.
  auto cron = MakeRef<CronJob>("j1", "*/5 * * * *", CronFields{{0, 5}, {}, {}, {}, {}});
  cron->NextRun() = 1700000000;
  struct Row {
    Value value;
    std::string_view type, printed;
  };
  std::vector<Row> rows = {
      {Value(MakeRef<Ticker>("t1", 5)), "TICKER", "[ticker id=t1 interval=5s]"},
      {Value(MakeRef<Timer>("t2", 30)), "TIMER", "[timer id=t2 delay=30s]"},
      {Value(cron), "CRON_JOB", "[cron_job id=j1 expression=*/5 * * * * next_run=1700000000]"},
      {Value(MakeRef<CronJob>("j2", "@daily", CronFields{})), "CRON_JOB",
       "[cron_job id=j2 expression=@daily next_run=0]"},
      {Value(MakeRef<Mutex>("m1")), "MUTEX", "[mutex id=m1 locked=false]"},
      {Value(MakeRef<RWMutex>("rw1")), "RWMUTEX", "[rwmutex id=rw1 reads=0 write=false]"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.value.Type(), r.type);
    EXPECT_EQ(r.value.Inspect(), r.printed);
  }
}

TEST(RecordsTest, HeldLocksPrintOwnerAndDuration) {
  auto m = MakeRef<Mutex>("m");
  {
    std::unique_lock lock(m->Mu());
    m->State().locked = true;
    m->State().owner = "task-1";
    // Back-dating the start gives a two-hour duration without waiting.
    m->State().lockTime = WallClock::now() - std::chrono::hours(2);
  }
  std::string text = m->Inspect();
  // rfind at position 0 is a prefix test; the text after 2h0m depends on how long the test takes.
  EXPECT_EQ(text.rfind("[mutex id=m locked=true owner=task-1 duration=2h0m", 0), 0u) << text;

  auto rw = MakeRef<RWMutex>("rw");
  {
    std::unique_lock lock(rw->Mu());
    rw->State().readLocks = 2;
  }
  EXPECT_EQ(rw->Inspect(), "[rwmutex id=rw reads=2 write=false]");
  {
    std::unique_lock lock(rw->Mu());
    rw->State().readLocks = 0;
    rw->State().writeLock = true;
    rw->State().owner = "main";
    rw->State().lockTime = WallClock::now() - std::chrono::minutes(3);
  }
  text = rw->Inspect();
  EXPECT_EQ(text.rfind("[rwmutex id=rw reads=0 write=true owner=main duration=3m", 0), 0u) << text;
}

TEST(RecordsTest, LocksMayBeReleasedByAnotherThread) {
  value::BeginConcurrentUse();  // threads below share values
  ReleasableLock lock;
  lock.Lock();
  EXPECT_FALSE(lock.TryLock());
  // A std::mutex must be unlocked by the thread that locked it; here another thread may do so, and
  // the result says whether the lock was held.
  std::thread other([&] { EXPECT_TRUE(lock.Unlock()); });
  other.join();
  EXPECT_FALSE(lock.Unlock());
  EXPECT_TRUE(lock.LockFor(std::chrono::milliseconds(1)));
  // The previous call left the lock held, so this one times out.
  EXPECT_FALSE(lock.LockFor(std::chrono::milliseconds(1)));

  ReleasableRWLock rw;
  rw.RLock();
  EXPECT_TRUE(rw.TryRLock());
  EXPECT_FALSE(rw.TryLock());
  // RLock and TryRLock left two holds, so two releases succeed and the third RUnlock returns
  // false.
  std::thread reader([&] {
    EXPECT_TRUE(rw.RUnlock());
    EXPECT_TRUE(rw.RUnlock());
  });
  reader.join();
  EXPECT_FALSE(rw.RUnlock());
  EXPECT_TRUE(rw.TryLock());
  EXPECT_FALSE(rw.TryRLock());
  std::thread writer([&] { EXPECT_TRUE(rw.Unlock()); });
  writer.join();
  rw.RLock();
  EXPECT_TRUE(rw.RUnlock());
}

}  // namespace
}  // namespace morvith::value
