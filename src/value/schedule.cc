// Printed forms of tickers, timers and cron jobs.
#include "value/schedule.h"

namespace morvith::value {

// Each record appends one bracketed line to the caller's string and keeps what is already there.
// The stopped flag and the host handle are not printed.
void Ticker::InspectTo(std::string& out) const {
  out += "[ticker id=" + id_ + " interval=" + std::to_string(interval_) + "s]";
}

void Timer::InspectTo(std::string& out) const {
  out += "[timer id=" + id_ + " delay=" + std::to_string(delay_) + "s]";
}

void CronJob::InspectTo(std::string& out) const {
  out += "[cron_job id=" + id_ + " expression=" + expression_ +
         " next_run=" + std::to_string(nextRun_.load()) + "]";
}

}  // namespace morvith::value
