#include "ipc/incoming_channel.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace tq::drived::ipc {

IncomingChannel::Sender::Sender(std::shared_ptr<IncomingChannel> channel) : channel_(std::move(channel)) {
  ++channel_->senders_;
}

IncomingChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

IncomingChannel::Sender::~Sender() {
  if (--channel_->senders_ == 0) channel_->wake();
}

bool IncomingChannel::Sender::send(IpcMessage message) const {
  if (!channel_->receiver_alive_) return false;
  channel_->queue_.push_back(std::move(message));
  channel_->wake();
  return true;
}

void IncomingChannel::wake() {
  if (waiting_) waiting_->cancel();
}

Task<std::optional<IpcMessage>> IncomingChannel::receive() {
  asio::steady_timer wake(co_await asio::this_coro::executor);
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
  auto message = std::move(queue_.front());
  queue_.pop_front();
  co_return message;
}

}  // namespace tq::drived::ipc
