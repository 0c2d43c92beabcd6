// Cron builtins and the registry of scheduled jobs. Each scheduled job has a thread that wakes
// every 60 seconds (on the monotonic clock, counted from the start, so the ticks do not drift)
// and moves the job's next run on once it is due.
//
// The thread never copies or drops a script value: it borrows the job record, which the registry
// keeps alive until it has taken the record away from the thread under the task's lock. So it
// runs beside the script without switching reference counts to atomic updates, and it touches
// nothing that the process's teardown destroys (the registry and the task blocks are never
// freed while a thread may use them).
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/quiet_threads.h"
#include "stdlib/modules/datetime/builtins.h"
#include "stdlib/modules/datetime/cron.h"
#include "stdlib/modules/datetime/zones.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using value::CronJob;
using value::NullValue;
using value::Ref;

// What a job's thread shares with the registry.
struct CronTask {
  std::mutex mu;
  std::condition_variable wake;
  bool stopped = false;    // guarded by mu
  CronJob* job = nullptr;  // guarded by mu; borrowed, null once stopped
};

void runTask(std::shared_ptr<CronTask> task) {
  // Copies and drops no script value, so cycle collection may run beside it.
  base::AddQuietThread();
  auto tick = std::chrono::steady_clock::now();
  std::unique_lock lock(task->mu);
  for (;;) {
    tick += std::chrono::seconds(60);
    if (task->wake.wait_until(lock, tick, [&] { return task->stopped; })) break;
    AdvanceCronJob(*task->job, UnixNow());
  }
  base::RemoveQuietThread();
}

class CronRegistry {
 public:
  // Registers job under id with its running task, stopping the job it replaces.
  void Put(const std::string& id, Ref<CronJob> job, std::shared_ptr<CronTask> task) {
    Ref<CronJob> replaced;
    std::shared_ptr<CronTask> replacedTask;
    {
      std::lock_guard lock(mu_);
      auto it = jobs_.find(id);
      if (it != jobs_.end()) {
        replaced = std::move(it->second.job);
        replacedTask = std::move(it->second.task);
        jobs_.erase(it);
      }
      jobs_.emplace(id, Entry{std::move(job), std::move(task)});
    }
    if (replaced) stop(*replaced, *replacedTask);
  }

  // Stops and forgets the job under id; false when there is none.
  bool Stop(const std::string& id) {
    Entry entry;
    {
      std::lock_guard lock(mu_);
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return false;
      entry = std::move(it->second);
      jobs_.erase(it);
    }
    stop(*entry.job, *entry.task);
    return true;
  }

  std::vector<std::string> IDs() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : jobs_) ids.push_back(id);
    return ids;
  }

 private:
  struct Entry {
    Ref<CronJob> job;
    std::shared_ptr<CronTask> task;
  };

  static void stop(CronJob& job, CronTask& task) {
    job.Stopped().store(true);
    {
      std::lock_guard lock(task.mu);
      task.stopped = true;
      task.job = nullptr;
    }
    task.wake.notify_all();
  }

  mutable std::mutex mu_;
  std::map<std::string, Entry> jobs_;
};

CronRegistry& registry() {
  // Never destroyed: job threads may still run while the process exits.
  static CronRegistry* r = new CronRegistry();
  return *r;
}

std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

Value preset(Args args, std::string_view fn, std::string_view expression) {
  if (!args.empty()) return Fail(TakesNoArguments(fn));
  return Ok(value::MakeString(expression));
}

}  // namespace

Value IsValidCron(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.IsValidCron", 1, "expression"));
  if (!args[0].isString()) return Fail("datetime.IsValidCron requires string expression");
  return Ok(Value::Boolean(ParseCronExpression(text(args[0])).has_value()));
}

Value NextCronExecution(Args args) {
  if (args.size() != 2) {
    return Fail(Requires("datetime.NextCronExecution", 2, "expression, fromTimestamp"));
  }
  if (!args[0].isString() || !args[1].isInteger()) {
    return Fail("datetime.NextCronExecution requires string expression and integer timestamp");
  }
  auto fields = ParseCronExpression(text(args[0]));
  if (!fields) return Fail("invalid cron expression");
  auto next = NextCronTime(*fields, args[1].asInteger());
  if (!next) return Fail("error calculating next execution: " + next.error());
  return Ok(Value::Integer(*next));
}

Value EveryMinute(Args args) { return preset(args, "datetime.EveryMinute", "* * * * *"); }
Value Hourly(Args args) { return preset(args, "datetime.Hourly", "0 * * * *"); }
Value Daily(Args args) { return preset(args, "datetime.Daily", "0 0 * * *"); }
Value Weekly(Args args) { return preset(args, "datetime.Weekly", "0 0 * * 0"); }
Value Monthly(Args args) { return preset(args, "datetime.Monthly", "0 0 1 * *"); }

Value ParseCron(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.ParseCron", 1, "expression"));
  if (!args[0].isString()) return Fail("datetime.ParseCron requires string expression");
  auto fields = ParseCronExpression(text(args[0]));
  if (!fields) return Fail("invalid cron expression format");
  auto job = value::MakeRef<CronJob>("", std::string(text(args[0])), std::move(*fields));
  job->Stopped().store(true);
  return Ok(Value(std::move(job)));
}

Value ScheduleCron(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.ScheduleCron", 2, "id, expression"));
  if (!args[0].isString() || !args[1].isString()) {
    return Fail("datetime.ScheduleCron requires string id and string expression");
  }
  std::string id(text(args[0]));
  auto fields = ParseCronExpression(text(args[1]));
  if (!fields) return Fail("invalid cron expression");
  // The whole new schedule is checked before a job under the same id is touched, so a refused
  // expression never costs the script its running job.
  auto next = NextCronTime(*fields, UnixNow());
  if (!next) return Fail("error calculating next execution: " + next.error());
  auto job = value::MakeRef<CronJob>(id, std::string(text(args[1])), std::move(*fields));
  job->NextRun().store(*next);
  auto task = std::make_shared<CronTask>();
  task->job = job.get();
  try {
    std::thread(runTask, task).detach();
  } catch (const std::system_error& e) {
    return Fail("failed to start cron job: " + std::string(e.what()));
  }
  registry().Put(id, job, std::move(task));
  return Ok(Value(std::move(job)));
}

Value StopCron(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.StopCron", 1, "id"));
  if (!args[0].isString()) return Fail("datetime.StopCron requires string id");
  std::string id(text(args[0]));
  if (!registry().Stop(id)) return Fail("cron job with id '" + id + "' not found");
  return Ok(NullValue);
}

Value ListCronJobs(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("datetime.ListCronJobs"));
  std::vector<Value> ids;
  for (const std::string& id : registry().IDs()) ids.push_back(value::MakeString(id));
  return Ok(value::MakeArray(std::move(ids)));
}

}  // namespace morvith::stdlib::modules::datetime
