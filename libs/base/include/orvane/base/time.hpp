// Time stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC: YYYY-MM-DDTHH:MM:SS, then "." and the fraction only when it is not
// zero (trailing zeros dropped), then "Z". Empty when the year is outside 0..9999.
std::string rfc3339(SystemTime t);
std::string now_rfc3339();
// With exactly six fraction digits, as log lines carry them.
std::string rfc3339_micros(SystemTime t);
// Reads an RFC 3339 time (any offset, any fraction length).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

std::int64_t unix_ms(SystemTime t);
std::int64_t now_unix_ms();
// "YYYY-MM-DD" of the UTC day.
std::string utc_date(SystemTime t);

}  // namespace orvane::base
