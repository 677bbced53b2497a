#pragma once

// The bus's incoming side: every connection's reader sends into it, the host receives. It never
// refuses a message for lack of room. Senders and the waiting receiver live on the runtime
// thread; only the receiver's departure may be announced from elsewhere.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "tq/base/asio.hpp"
#include "tq/drived/ipc_message.hpp"

namespace tq::drived::ipc {

class IncomingChannel {
 public:
  // A sending side; the channel closes once the last one is gone.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<IncomingChannel> channel);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // False once the receiver has gone.
    bool send(IpcMessage message) const;

   private:
    std::shared_ptr<IncomingChannel> channel_;
  };

  // The next message; none once the channel has closed and every message was taken.
  Task<std::optional<IpcMessage>> receive();
  void drop_receiver() { receiver_alive_ = false; }

 private:
  void wake();

  std::deque<IpcMessage> queue_;
  std::size_t senders_ = 0;
  asio::steady_timer* waiting_ = nullptr;
  std::atomic<bool> receiver_alive_{true};
};

}  // namespace tq::drived::ipc
