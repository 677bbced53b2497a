/*
 * Converts between Date and seconds counted from the start of 2001 in UTC: one minute after it is
 * 60.0, one minute before it -60.0.
 */
#include "tq/platform/date.hpp"

#include <cmath>

namespace tq::platform {

namespace {

using namespace std::chrono;

// 2001-01-01T00:00:00Z
constexpr sys_seconds reference_date = sys_days{year{2001} / January / 1};

}  // namespace

double time_interval_since_reference_date(Date date) {
  return duration_cast<duration<double>>(date - reference_date).count();
}

Date date_with_time_interval_since_reference_date(double seconds) {
  return time_point_cast<Date::duration>(reference_date + duration<double>(seconds));
}

}  // namespace tq::platform
