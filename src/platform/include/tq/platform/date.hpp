#pragma once

// Dates as Foundation keeps them: a point in time, counted in seconds from the reference date
// 2001-01-01T00:00:00Z when stored.

#include <chrono>

namespace tq::platform {

using Date = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01T00:00:00Z, fractions kept.
double time_interval_since_reference_date(Date date);
Date date_with_time_interval_since_reference_date(double seconds);

}  // namespace tq::platform
