// Five-field cron expressions (minute, hour, day of month, month, day of week, all in UTC):
// parsing, matching one minute, and the search for the next matching minute.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "value/schedule.h"

namespace morvith::stdlib::modules::datetime {

// The five value lists of a valid expression, in field order, duplicates kept and a weekday of
// 7 kept as 7; nullopt for an invalid expression.
std::optional<value::CronFields> ParseCronExpression(std::string_view expression);

// The first matching minute after `from` (which itself never counts), searched over the next
// 366 days; the error reads "no valid execution time found within the next year".
std::expected<int64_t, std::string> NextCronTime(const value::CronFields& fields, int64_t from);

// One step of a scheduled job's task: once its next run is due at `now`, move it on to the
// following matching minute (a failed search leaves it as it was).
void AdvanceCronJob(value::CronJob& job, int64_t now);

}  // namespace morvith::stdlib::modules::datetime
