#pragma once

#include <memory>

#include "ipc/broadcast_channel.hpp"
#include "tq/base/task_group.hpp"

namespace tq::drived::ipc {

// Room each connection has to fall behind before it loses messages.
inline constexpr std::size_t kBroadcastCapacity = 256;

// What the accept loop and the connections share with the bus. Tasks hold it while they run;
// the bus stops them when it goes.
struct BusState {
  std::shared_ptr<BroadcastChannel> broadcast = std::make_shared<BroadcastChannel>(kBroadcastCapacity);
  base::TaskGroup tasks;
};

}  // namespace tq::drived::ipc
