/*
 * Renders the durations and time points of the statistics as text, with times in the local zone.
 */
#include "imports/context/stats.h"

#include <ctime>

#include "base/duration.h"
#include "base/timefmt.h"

namespace morvith::imports::context {

std::string DurationText(Duration d) { return base::FormatDuration(d.count()); }

std::string TimeText(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int nanos = static_cast<int>(ns % 1000000000);
  // The division truncates toward zero, so times before 1970 need a borrow: -1 ns becomes -1 s
  // plus 999999999 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  base::CivilTime civil = base::LocalCivil(secs, nanos);
  return base::FormatTime("2006-01-02T15:04:05Z07:00", civil);
}

}  // namespace morvith::imports::context
