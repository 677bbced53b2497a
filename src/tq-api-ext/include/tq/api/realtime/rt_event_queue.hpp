#pragma once

// The unbounded first-in first-out queue between a realtime link's handlers and the supervisor
// that delivers the events. Its sending ends never block; once the receiving end is gone, what
// they send is dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tq/api/realtime/rt_event.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"

namespace tq::api {

namespace detail {
struct RtQueueState {
  std::mutex mutex;
  std::deque<RtEvent> events;  // guarded by mutex
  bool closed = false;         // guarded by mutex
  base::Notifier arrived;
};
}  // namespace detail

class RtEventSender {
 public:
  explicit RtEventSender(std::shared_ptr<detail::RtQueueState> state) : state_(std::move(state)) {}

  // False, with the event dropped, when the queue is closed.
  bool send(RtEvent event) const;

 private:
  std::shared_ptr<detail::RtQueueState> state_;
};

// The receiving end; the queue closes when it is destroyed.
class RtEventQueue {
 public:
  RtEventQueue();
  ~RtEventQueue();
  RtEventQueue(const RtEventQueue&) = delete;
  RtEventQueue& operator=(const RtEventQueue&) = delete;

  RtEventSender sender() const { return RtEventSender(state_); }

  std::optional<RtEvent> try_next();
  // Returns once an event waits (at once when one does); takes nothing, so that a cancelled
  // wait loses no event.
  Task<void> ready();

 private:
  std::shared_ptr<detail::RtQueueState> state_;
};

}  // namespace tq::api
