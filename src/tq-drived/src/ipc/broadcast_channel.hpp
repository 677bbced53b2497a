#pragma once

// The bus's outgoing side: every connection reads the same stream of messages at its own pace.
// The channel keeps the newest `capacity` messages; a reader that falls further behind loses the
// oldest and learns how many. All of it runs on the runtime thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "tq/base/asio.hpp"
#include "tq/drived/ipc_message.hpp"

namespace tq::drived::ipc {

class BroadcastChannel {
 public:
  explicit BroadcastChannel(std::size_t capacity) : capacity_(capacity) {}

  void send(IpcMessage message);

  // What a reader gets next: a message, or the number of messages it lost (it then goes on with
  // the oldest message still held).
  struct Received {
    std::optional<IpcMessage> message;
    std::uint64_t missed = 0;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<BroadcastChannel> channel);
    // Waits for the next message; throws on cancellation.
    Task<Received> receive();

   private:
    std::shared_ptr<BroadcastChannel> channel_;
    std::uint64_t next_;
  };

 private:
  std::uint64_t end() const { return first_ + held_.size(); }

  std::size_t capacity_;
  std::deque<IpcMessage> held_;
  std::uint64_t first_ = 0;  // position of held_.front() in the stream
  std::vector<asio::steady_timer*> waiting_;
};

}  // namespace tq::drived::ipc
