#pragma once

// A clock that moves only when the test moves it.

#include <atomic>
#include <chrono>

#include "tq/base/clock.hpp"

namespace tq::testing {

class ManualClock final : public base::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Instant now() const override { return Instant(Duration(ticks_.load())); }
  void advance(Duration by) { ticks_.fetch_add(by.count()); }

 private:
  // Starts well after the epoch, as a real steady clock does, so that an instant before "now"
  // can be formed.
  std::atomic<Duration::rep> ticks_{std::chrono::duration_cast<Duration>(std::chrono::hours(24)).count()};
};

}  // namespace tq::testing
