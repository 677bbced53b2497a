#include "tq/api/realtime/rt_event_queue.hpp"

namespace tq::api {

bool RtEventSender::send(RtEvent event) const {
  {
    std::scoped_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->events.push_back(std::move(event));
  }
  state_->arrived.notify_one();
  return true;
}

RtEventQueue::RtEventQueue() : state_(std::make_shared<detail::RtQueueState>()) {}

RtEventQueue::~RtEventQueue() {
  std::scoped_lock lock(state_->mutex);
  state_->closed = true;
  state_->events.clear();
}

std::optional<RtEvent> RtEventQueue::try_next() {
  std::scoped_lock lock(state_->mutex);
  if (state_->events.empty()) return std::nullopt;
  auto event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

Task<void> RtEventQueue::ready() {
  for (;;) {
    {
      std::scoped_lock lock(state_->mutex);
      if (!state_->events.empty()) co_return;
    }
    co_await state_->arrived.notified();
  }
}

}  // namespace tq::api
