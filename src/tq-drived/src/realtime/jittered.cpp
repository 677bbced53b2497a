/*
 * Spreads a delay around its nominal length, with the given clock reading as the only source of
 * variation.
 */
#include "realtime/jittered.hpp"

namespace tq::drived {

std::chrono::milliseconds jittered(std::chrono::milliseconds delay, std::chrono::system_clock::time_point now) {
  const std::int64_t ms = delay.count();
  const std::int64_t half = ms / 2;
  if (half <= 0) return delay;
  const auto since_epoch = now.time_since_epoch();
  std::int64_t nanos = 0;
  if (since_epoch.count() > 0) {
    nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                .count();
  }
  // For 3000 ms and 600001000 ns into the second: 3000 - 750 + 600001000 % 1500 = 3250 ms.
  return std::chrono::milliseconds(ms - ms / 4 + nanos % half);
}

}  // namespace tq::drived
