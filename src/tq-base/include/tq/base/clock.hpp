#pragma once

// The time that decides behaviour (back-off windows, leases), read through one interface so
// that tests can set it instead of waiting for it.

#include <chrono>
#include <memory>

namespace tq::base {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Never goes back.
  virtual Instant now() const = 0;
};

// The machine's steady clock.
std::shared_ptr<const Clock> machine_clock();

}  // namespace tq::base
