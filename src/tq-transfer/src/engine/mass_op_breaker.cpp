/*
 * Counts deletes and moves in two separate sliding windows and answers whether an operation must
 * be refused. The public `record` picks the counter; the private one deals with a running trip
 * first, then drops old stamps, adds the new one and compares the count with the limit.
 */
#include "tq/transfer/mass_op_breaker.hpp"

namespace tq::transfer {

MassOpBreaker::MassOpBreaker(BreakerLimits limits)
    : deletes_{std::nullopt, {}, limits.delete_limit},
      moves_{std::nullopt, {}, limits.move_limit},
      window_ms_(limits.window_ms) {}

bool MassOpBreaker::record(bool is_move, std::uint64_t now_ms) { return record(is_move ? moves_ : deletes_, now_ms); }

void MassOpBreaker::reset() {
  for (Counter* counter : {&deletes_, &moves_}) {
    counter->tripped_at.reset();
    counter->window.clear();
  }
}

bool MassOpBreaker::record(Counter& counter, std::uint64_t now_ms) const {
  if (counter.tripped_at) {
    const std::uint64_t tripped_at = *counter.tripped_at;
    // If the clock stepped back, elapsed is 0 instead of a wrapped huge number, so the trip holds.
    const std::uint64_t elapsed = now_ms > tripped_at ? now_ms - tripped_at : 0;
    if (elapsed < window_ms_) return true;
    // The trip has run its window: start counting afresh.
    counter.tripped_at.reset();
    counter.window.clear();
  } else {
    forget_older_than_window(counter, now_ms);
  }
  counter.window.push_back(now_ms);
  // With a limit of 50, the 50th operation in the window passes; the 51st trips the counter and is
  // itself refused.
  if (counter.window.size() <= counter.limit) return false;
  counter.tripped_at = now_ms;
  return true;
}

// A stamp exactly one window old still counts.
void MassOpBreaker::forget_older_than_window(Counter& counter, std::uint64_t now_ms) const {
  const std::uint64_t cutoff = now_ms > window_ms_ ? now_ms - window_ms_ : 0;
  while (!counter.window.empty() && counter.window.front() < cutoff) counter.window.pop_front();
}

}  // namespace tq::transfer
