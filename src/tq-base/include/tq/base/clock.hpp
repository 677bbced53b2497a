#pragma once

// The time that decides behaviour (back-off windows, leases), read through one interface so
// that tests can set it instead of waiting for it.

#include <chrono>
#include <cstdint>
#include <memory>

namespace tq::base {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // For intervals: never goes back.
  virtual Instant now() const = 0;
  // For instants other processes or the service read too.
  virtual WallTime wall_now() const = 0;
};

// Whole seconds since 1970-01-01 UTC; 0 for a time before it.
std::int64_t unix_seconds(Clock::WallTime time);

// The machine's clocks.
std::shared_ptr<const Clock> machine_clock();

}  // namespace tq::base
