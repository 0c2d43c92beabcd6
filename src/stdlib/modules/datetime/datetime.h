// The datetime module: Unix-second timestamps, layouts and zones, calendar arithmetic in UTC,
// durations, named tickers and timers, and cron schedules.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::datetime {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::datetime
