/*
 * Starts and stops supervisor runs by number. A start raises the generation and records the new
 * number as running; a stop raises it again, so the run finds its number outdated and ends by
 * itself. The gateway must be set before the first start with a listener, which dereferences it.
 */
#include "tq/drived/realtime.hpp"

#include "parts/core_parts.hpp"
#include "realtime/realtime_log.hpp"
#include "realtime/supervisor.hpp"

namespace tq::drived {

Realtime::Realtime(CoreParts& parts) : parts_(parts) {}

void Realtime::use_gateway(GuardGateway& gateway) { gateway_ = &gateway; }

// A run already started keeps the listener it was given; the new one counts from the next start.
void Realtime::set_event_listener(std::shared_ptr<EventSink> listener) {
  *listener_.lock_or_throw() = std::move(listener);
}

void Realtime::stop_events() { generation_.increment(); }

void Realtime::maybe_start_events() {
  const auto listener = *listener_.lock_or_throw();
  if (!listener) {
    realtime_log().warn("realtime: no event listener registered \u2014 push stays off");
    return;
  }
  std::uint64_t started = 0;
  {
    auto running = running_->lock_or_throw();
    // Equal numbers mean the current generation already has its run. After a stop, say running 3
    // and generation 4, a new run starts even if the old one is still winding down.
    if (*running == generation_.get()) return;
    // An increment rather than a store of the value read: a stop that lands in between still
    // moves the generation past the one it stopped.
    started = generation_.increment();
    *running = started;
  }
  SupervisorSetup setup{
      .listener = listener,
      .gateway = *gateway_,
      .auth = parts_.auth,
      .client = api::RealtimeClient(parts_.transport, parts_.settings.realtime.connect_limit),
      .generation = generation_,
      .running = running_,
      .own_generation = started,
      .timing = parts_.settings.realtime,
      .queue_limits = parts_.settings.realtime_queue,
  };
  auto supervisor = supervise_events(std::move(setup));
  if (!parts_.tasks.spawn("realtime supervisor", std::move(supervisor))) {
    // With no task to clear it, the number would make the next start believe a run exists. A
    // number recorded by a later start is left alone.
    auto running = running_->lock_or_throw();
    if (*running == started) running->reset();
  }
}

}  // namespace tq::drived
