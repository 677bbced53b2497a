/*
 * Takes instants from the steady clock, which never runs backwards, and wall time from the system
 * clock, which can be reset.
 */
#include "tq/base/clock.hpp"

namespace tq::base {

namespace {

class MachineClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

// Fractions are cut off, so 1.9 s gives 1; times before 1970 give 0.
std::int64_t unix_seconds(Clock::WallTime time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds > 0 ? seconds : 0;
}

std::shared_ptr<const Clock> machine_clock() {
  static const auto clock = std::make_shared<const MachineClock>();
  return clock;
}

}  // namespace tq::base
