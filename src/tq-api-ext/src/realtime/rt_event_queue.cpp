/*
 * A bounded event queue whose senders and consumer share one mutex-guarded state. On overflow it
 * discards the backlog, leaves a single disconnected event in its place and drops further events
 * until sender() is called again. The consumer awaits ready and then drains with try_next.
 */
#include "tq/api/realtime/rt_event_queue.hpp"

namespace tq::api {

namespace {

// What an event costs the queue, counted against its byte limit.
std::size_t footprint(const RtEvent& event) {
  const auto optional_size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  return sizeof(RtEvent) + event.event.size() + optional_size(event.account_id) + optional_size(event.thread_id) +
         event.at.size();
}

}  // namespace

RtSent RtEventSender::send(RtEvent event) const {
  RtSent outcome = RtSent::queued;
  {
    std::scoped_lock lock(state_->mutex);
    if (state_->closed || state_->shedding) return RtSent::dropped;
    const auto size = footprint(event);
    const auto& limits = state_->limits;
    // Reaching a limit exactly is allowed: with a limit of 3 events, the fourth overflows.
    if (state_->events.size() + 1 > limits.events || state_->bytes + size > limits.bytes) {
      state_->events.clear();
      // The replacement is queued without a limit check, so the consumer is told of the loss even
      // under very small limits.
      event = rt_disconnected_event();
      state_->bytes = 0;
      state_->shedding = true;
      outcome = RtSent::overflowed;
    }
    // Measured again, because event may now be the replacement.
    state_->bytes += footprint(event);
    state_->events.push_back(std::move(event));
  }
  state_->arrived.notify_one();
  return outcome;
}

RtEventQueue::RtEventQueue(RtQueueLimits limits) : state_(std::make_shared<detail::RtQueueState>(limits)) {}

RtEventQueue::~RtEventQueue() {
  std::scoped_lock lock(state_->mutex);
  // Senders may outlive the queue, as they share its state; from here on their sends are dropped.
  state_->closed = true;
  state_->events.clear();
}

RtEventSender RtEventQueue::sender() {
  std::scoped_lock lock(state_->mutex);
  // The flag belongs to the shared state, so this also reopens senders handed out earlier.
  state_->shedding = false;
  return RtEventSender(state_);
}

std::optional<RtEvent> RtEventQueue::try_next() {
  std::scoped_lock lock(state_->mutex);
  if (state_->events.empty()) return std::nullopt;
  auto event = std::move(state_->events.front());
  state_->events.pop_front();
  // Moving the event kept its string sizes, so this takes off exactly what send added.
  state_->bytes -= footprint(event);
  return event;
}

Task<void> RtEventQueue::ready() {
  // A wake-up is only a hint, so the queue is checked again each time. The lock is released before
  // awaiting so that senders can get in.
  for (;;) {
    {
      std::scoped_lock lock(state_->mutex);
      if (!state_->events.empty()) co_return;
    }
    co_await state_->arrived.notified();
  }
}

}  // namespace tq::api
