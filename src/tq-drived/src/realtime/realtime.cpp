#include "tq/drived/realtime.hpp"

#include "logging/core_log.hpp"

namespace tq::drived {

void Realtime::stop_events() { generation_.increment(); }

void Realtime::maybe_start_events() {
  if (!*listener_.lock_or_throw()) {
    core_log().warn("realtime: no event listener registered \u2014 push stays off");
    return;
  }
  auto running = running_->lock_or_throw();
  const std::uint64_t current = generation_.get();
  if (*running == current) return;
  const std::uint64_t started = current + 1;
  generation_.set(started);
  *running = started;
  core_log().debug("realtime: this build has no realtime supervisor \u2014 push stays off");
}

}  // namespace tq::drived
