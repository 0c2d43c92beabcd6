// Duration text: nanosecond counts printed as "1h2m3.5s", "12.5µs", "0s", and parsed back from
// the same unit syntax.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvith::base {

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// Largest unit first ("72h3m0.5s"); below one second a single unit with a fraction
// ("1.204ms", "850ns"); zero is "0s".
std::string FormatDuration(int64_t ns);

// Parses a signed sequence of decimal numbers with units (ns, us, µs, μs, ms, s, m, h), e.g.
// "300ms", "-1.5h", "2h45m". Errors read "time: invalid duration \"x\"",
// "time: missing unit in duration \"1\"" or "time: unknown unit \"d\" in duration \"1d\"".
std::expected<int64_t, std::string> ParseDuration(std::string_view s);

// Quotes s for duration and zone error texts: bytes outside printable ASCII as \xNN.
std::string QuoteTimeText(std::string_view s);

}  // namespace morvith::base
