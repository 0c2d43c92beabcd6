// Ticker, Timer and CronJob records. The date-and-time module makes and drives them; the host
// timer machinery it attaches lives behind Host().
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "value/value.h"

namespace morvith::value {

class Ticker final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTicker;
  Ticker(std::string id, int64_t intervalSeconds)
      : Object(kKind), id_(std::move(id)), interval_(intervalSeconds) {}

  const std::string& ID() const noexcept { return id_; }
  int64_t Interval() const noexcept { return interval_; }
  std::atomic<bool>& Stopped() noexcept { return stopped_; }
  bool Stopped() const noexcept { return stopped_.load(); }
  std::shared_ptr<void>& Host() noexcept { return host_; }

  std::string_view Type() const override { return "TICKER"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  int64_t interval_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<void> host_;
};

class Timer final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTimer;
  Timer(std::string id, int64_t delaySeconds)
      : Object(kKind), id_(std::move(id)), delay_(delaySeconds) {}

  const std::string& ID() const noexcept { return id_; }
  int64_t Delay() const noexcept { return delay_; }
  std::atomic<bool>& Stopped() noexcept { return stopped_; }
  bool Stopped() const noexcept { return stopped_.load(); }
  std::shared_ptr<void>& Host() noexcept { return host_; }

  std::string_view Type() const override { return "TIMER"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  int64_t delay_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<void> host_;
};

// The parsed fields of a cron expression; fixed once the job is made.
struct CronFields {
  std::vector<int64_t> minutes, hours, days, months, weekdays;
};

class CronJob final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kCronJob;
  CronJob(std::string id, std::string expression, CronFields fields)
      : Object(kKind),
        id_(std::move(id)),
        expression_(std::move(expression)),
        fields_(std::move(fields)) {}

  const std::string& ID() const noexcept { return id_; }
  const std::string& Expression() const noexcept { return expression_; }
  const CronFields& Fields() const noexcept { return fields_; }
  // Unix seconds of the next run, 0 for a job that was only parsed. Rewritten by the job's
  // thread while scripts may print it.
  std::atomic<int64_t>& NextRun() noexcept { return nextRun_; }
  int64_t NextRun() const noexcept { return nextRun_.load(); }
  std::atomic<bool>& Stopped() noexcept { return stopped_; }
  bool Stopped() const noexcept { return stopped_.load(); }
  std::shared_ptr<void>& Host() noexcept { return host_; }

  std::string_view Type() const override { return "CRON_JOB"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string id_;
  std::string expression_;
  CronFields fields_;
  std::atomic<int64_t> nextRun_{0};
  std::atomic<bool> stopped_{false};
  std::shared_ptr<void> host_;
};

}  // namespace morvith::value
