#include "tq/base/clock.hpp"

namespace tq::base {

namespace {

class MachineClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> machine_clock() {
  static const auto clock = std::make_shared<const MachineClock>();
  return clock;
}

}  // namespace tq::base
