#pragma once

// The first-in first-out queue between a realtime link's handlers and the supervisor that
// delivers the events. Its sending ends never block; once the receiving end is gone, what they
// send is dropped. It holds at most its limits: a link that sends faster than the host takes
// its events is treated as lost, the way a closed link is, so that the host hears of it.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tq/api/realtime/rt_event.hpp"
#include "tq/api/realtime/rt_queue_limits.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"

namespace tq::api {

// What became of an event given to the queue.
enum class RtSent {
  queued,
  // The event would have passed a limit: the queue dropped everything it held, this event
  // included, and holds one "rt.disconnected" instead; the supervisor closes the link when it
  // takes that. Until the next link's sending end is made, what comes is dropped.
  overflowed,
  // Dropped: the queue is closed, or dropping after an overflow.
  dropped,
};

namespace detail {
struct RtQueueState {
  explicit RtQueueState(RtQueueLimits limits) : limits(limits) {}

  const RtQueueLimits limits;
  std::mutex mutex;
  std::deque<RtEvent> events;  // guarded by mutex
  std::size_t bytes = 0;       // guarded by mutex; of events
  bool closed = false;         // guarded by mutex
  bool shedding = false;       // guarded by mutex; from an overflow to the next sending end
  base::Notifier arrived;
};
}  // namespace detail

class RtEventSender {
 public:
  explicit RtEventSender(std::shared_ptr<detail::RtQueueState> state) : state_(std::move(state)) {}

  RtSent send(RtEvent event) const;

 private:
  std::shared_ptr<detail::RtQueueState> state_;
};

// The receiving end; the queue closes when it is destroyed.
class RtEventQueue {
 public:
  explicit RtEventQueue(RtQueueLimits limits = {});
  ~RtEventQueue();
  RtEventQueue(const RtEventQueue&) = delete;
  RtEventQueue& operator=(const RtEventQueue&) = delete;

  // The sending end for a new link. A queue that overflowed takes events again from here on:
  // the link that flooded it has been closed by then.
  RtEventSender sender();

  std::optional<RtEvent> try_next();
  // Returns once an event waits (at once when one does); takes nothing, so that a cancelled
  // wait loses no event.
  Task<void> ready();

 private:
  std::shared_ptr<detail::RtQueueState> state_;
};

}  // namespace tq::api
