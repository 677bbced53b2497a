#pragma once

// The bus's incoming side: every connection's reader sends into it, the host receives. It never
// refuses a message for lack of room; instead each sender learns when the host has fallen too
// far behind with its messages, and waits. Senders and the waiting receiver live on the runtime
// thread; only the receiver's departure may be announced from elsewhere.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/ipc_message.hpp"

namespace tq::drived::ipc {

class IncomingChannel {
  // The bytes of one sender's messages that the host has not taken yet.
  struct Backlog {
    base::WaitQueue room;
    std::size_t unread_bytes = 0;  // guarded by room
  };

 public:
  // A sending side; the channel closes once the last one is gone. Each one, copies included,
  // has a backlog of its own.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<IncomingChannel> channel);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // `line_bytes` is what the message weighs in the backlog. False once the receiver has gone.
    bool send(IpcMessage message, std::size_t line_bytes) const;
    // Returns once the host has taken this sender's messages down to kIpcMaxUnreadBytes.
    Task<void> room() const;

   private:
    std::shared_ptr<IncomingChannel> channel_;
    std::shared_ptr<Backlog> backlog_ = std::make_shared<Backlog>();
  };

  // The next message; none once the channel has closed and every message was taken.
  Task<std::optional<IpcMessage>> receive();
  void drop_receiver() { receiver_alive_ = false; }

 private:
  struct Queued {
    IpcMessage message;
    std::size_t bytes;
    std::shared_ptr<Backlog> backlog;
  };

  void wake();

  std::deque<Queued> queue_;
  std::size_t senders_ = 0;
  asio::steady_timer* waiting_ = nullptr;
  std::atomic<bool> receiver_alive_{true};
};

}  // namespace tq::drived::ipc
