#pragma once

// RFC 3339 time stamps: "2024-05-01T09:30:00.000Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tq::base {

// Digits after the seconds; digits beyond the chosen precision are dropped, not rounded.
// `as_needed` writes none, 3, 6 or 9 digits: the fewest that show the time exactly.
enum class Rfc3339Fraction { none, millis, micros, nanos, as_needed };

// How UTC is written: "Z" or "+00:00".
enum class Rfc3339Offset { z, plus_zero };

// `time` in UTC, for instance "2024-05-01T09:30:00.123Z".
std::string format_rfc3339(std::chrono::system_clock::time_point time,
                           Rfc3339Fraction fraction = Rfc3339Fraction::millis,
                           Rfc3339Offset offset = Rfc3339Offset::z);

// Reads "yyyy-mm-dd", "T" (or "t" or a space), "hh:mm:ss", an optional fraction of any length
// (read to the nanosecond, further digits dropped), then "Z", "z" or "+hh:mm" / "-hh:mm".
// None for any other text, including surrounding white space, dates that do not exist
// (month 13, February 30), hour 24 and offsets beyond 23:59, and times system_clock cannot
// hold (before 1677 or after 2262). A leap second ("23:59:60") reads as the second after :59.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace tq::base
