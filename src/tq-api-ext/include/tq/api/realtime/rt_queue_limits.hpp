#pragma once

#include <cstddef>

namespace tq::api {

// The most the realtime event queue holds: events, and bytes of their texts (with each event's
// own size). Far above what a host that keeps up ever leaves waiting.
struct RtQueueLimits {
  std::size_t events = 10'000;
  std::size_t bytes = std::size_t{16} << 20;
};

}  // namespace tq::api
