#pragma once

// Reading internet date-times (RFC 3339), the stand-in for NSISO8601DateFormatter with its
// internet date-time option, with or without fractional seconds.

#include <optional>
#include <string_view>

#include "tq/platform/date.hpp"

namespace tq::platform {

enum class FractionalSeconds {
  // "2026-11-21T10:15:30Z": a text with a fraction does not parse.
  absent,
  // "2026-11-21T10:15:30.123Z": a text without a fraction does not parse.
  required,
};

// The date of "yyyy-mm-ddThh:mm:ss", the fraction as `fraction` says, then "Z" or a numeric
// offset "+hh:mm" / "-hh:mm"; none for any other text or an impossible date.
std::optional<Date> date_from_internet_date_time(std::string_view text, FractionalSeconds fraction);

}  // namespace tq::platform
