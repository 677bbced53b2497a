#pragma once

// The names of the store's app-level values that several services share; every process using
// the data folder reads the same ones.

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tq::drived {

// Unix seconds of the last good answer from the service: the offline lease counts from it.
inline constexpr std::string_view kLastServerOkAt = "last_server_ok_at";
// The service's offline lease in hours, stored already clamped to 24 ..= 720.
inline constexpr std::string_view kOfflineLeaseHours = "offline_lease_hours";

// The service's lease length brought into the range the core accepts: one day to thirty.
constexpr std::int64_t clamp_lease_hours(std::int64_t hours) { return std::clamp<std::int64_t>(hours, 24, 720); }

}  // namespace tq::drived
