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
  // Moves with the steady clock from 2026-01-01T00:00:00Z.
  WallTime wall_now() const override {
    constexpr std::chrono::sys_seconds kStart{std::chrono::seconds(1'767'225'600)};
    return kStart + std::chrono::duration_cast<WallTime::duration>(Duration(ticks_.load()) - kDayOne);
  }
  void advance(Duration by) { ticks_.fetch_add(by.count()); }

 private:
  // Starts well after the epoch, as a real steady clock does, so that an instant before "now"
  // can be formed.
  static constexpr Duration kDayOne = std::chrono::hours(24);
  std::atomic<Duration::rep> ticks_{kDayOne.count()};
};

}  // namespace tq::testing
