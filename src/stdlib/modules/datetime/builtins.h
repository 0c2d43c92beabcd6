// The datetime module's builtins, one group per file: timestamps and zones, calendar arithmetic
// and durations, tickers and timers, cron schedules. datetime.cc files them in the module table.
#pragma once

#include "stdlib/library.h"

namespace morvith::stdlib::modules::datetime {

// timestamps.cc
Value Now(Args args);
Value Format(Args args);
Value Year(Args args);
Value Month(Args args);
Value Day(Args args);
Value ConvertTZ(Args args);
Value NowInTZ(Args args);
Value LocalTime(Args args);
Value GetSystemTZ(Args args);
Value GetTZOffset(Args args);
Value ListTimezones(Args args);
Value IsValidTimezone(Args args);
Value GetTimezoneInfo(Args args);
Value IsDST(Args args);

// calendar.cc
Value Sleep(Args args);
Value Duration(Args args);
Value AddDuration(Args args);
Value SubtractDuration(Args args);
Value DurationBetween(Args args);
Value FormatDuration(Args args);
Value DurationToSeconds(Args args);
Value AddDays(Args args);
Value AddMonths(Args args);
Value AddYears(Args args);
Value Weekday(Args args);
Value IsWeekend(Args args);
Value MakeDate(Args args);
Value MakeDateTime(Args args);
Value DaysInMonth(Args args);
Value IsBefore(Args args);
Value IsAfter(Args args);
Value IsSameDay(Args args);

// timers.cc
Value NewTicker(Args args);
Value StopTicker(Args args);
Value NewTimer(Args args);
Value StopTimer(Args args);
Value CheckTimer(Args args);

// cron_jobs.cc
Value IsValidCron(Args args);
Value NextCronExecution(Args args);
Value EveryMinute(Args args);
Value Hourly(Args args);
Value Daily(Args args);
Value Weekly(Args args);
Value Monthly(Args args);
Value ParseCron(Args args);
Value ScheduleCron(Args args);
Value StopCron(Args args);
Value ListCronJobs(Args args);

}  // namespace morvith::stdlib::modules::datetime
