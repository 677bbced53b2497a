/*
 * Queues messages from many senders for one receiver and keeps count of the senders, so that the
 * receiver knows when no more can come. Each queued message carries its size and a share in its
 * sender's backlog: sending adds the bytes, receiving takes them off and lets a paused sender
 * continue.
 */
#include "ipc/incoming_channel.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "tq/drived/ipc_bus.hpp"

namespace tq::drived::ipc {

IncomingChannel::Sender::Sender(std::shared_ptr<IncomingChannel> channel) : channel_(std::move(channel)) {
  ++channel_->senders_;
}

// Delegates so that the copy is counted too; otherwise its destructor would lower the count once
// too often.
IncomingChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

IncomingChannel::Sender::~Sender() {
  // Wakes a waiting receiver, which would otherwise sleep on with nobody left to send.
  if (--channel_->senders_ == 0) channel_->wake();
}

bool IncomingChannel::Sender::send(IpcMessage message, std::size_t line_bytes) const {
  if (!channel_->receiver_alive_) return false;
  backlog_->room.locked([&] { backlog_->unread_bytes += line_bytes; });
  channel_->queue_.push_back({std::move(message), line_bytes, backlog_});
  channel_->wake();
  return true;
}

Task<void> IncomingChannel::Sender::room() const {
  const auto backlog = backlog_;
  // Only this sender's reader adds to its backlog, and it waits here meanwhile: once woken,
  // the room is there.
  co_await backlog->room.wait_unless([&backlog] { return backlog->unread_bytes <= kIpcMaxUnreadBytes; });
}

void IncomingChannel::wake() {
  if (waiting_) waiting_->cancel();
}

Task<std::optional<IpcMessage>> IncomingChannel::receive() {
  asio::steady_timer wake(co_await asio::this_coro::executor);
  // Looks at the queue first, so messages from senders that have since gone are still delivered.
  while (queue_.empty() && senders_ > 0) {
    wake.expires_at(asio::steady_timer::time_point::max());
    waiting_ = &wake;
    boost::system::error_code ignored;
    auto wait = wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(wait);
    waiting_ = nullptr;
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  if (queue_.empty()) co_return std::nullopt;
  auto taken = std::move(queue_.front());
  queue_.pop_front();
  // The queued entry shares ownership of the backlog, which therefore outlives a sender that is
  // already gone.
  auto& backlog = *taken.backlog;
  const bool has_room = backlog.room.locked([&] {
    backlog.unread_bytes -= taken.bytes;
    return backlog.unread_bytes <= kIpcMaxUnreadBytes;
  });
  if (has_room) backlog.room.wake_all();
  co_return std::move(taken.message);
}

}  // namespace tq::drived::ipc
