/*
 * Numbers the messages of one stream so that readers can share a single queue. Sending appends,
 * drops the oldest message past the capacity and wakes the waiting readers; each reader compares
 * its own position with the range still held to find its next message or its loss.
 */
#include "ipc/broadcast_channel.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace tq::drived::ipc {

void BroadcastChannel::send(IpcMessage message) {
  held_.push_back(std::move(message));
  if (held_.size() > capacity_) {
    held_.pop_front();
    // Advances with the dropped front, so the positions of the remaining messages stay the same.
    ++first_;
  }
  auto woken = std::move(waiting_);
  waiting_.clear();
  for (auto* timer : woken) timer->cancel();
}

BroadcastChannel::Receiver::Receiver(std::shared_ptr<BroadcastChannel> channel)
    : channel_(std::move(channel)), next_(channel_->end()) {}

Task<BroadcastChannel::Received> BroadcastChannel::Receiver::receive() {
  auto& channel = *channel_;
  asio::steady_timer wake(co_await asio::this_coro::executor);
  for (;;) {
    // With a reader at 3 and the oldest held message at 10, it reports 7 missed and goes on at 10.
    if (next_ < channel.first_) {
      const auto missed = channel.first_ - next_;
      next_ = channel.first_;
      co_return Received{std::nullopt, missed};
    }
    if (next_ < channel.end()) {
      auto message = channel.held_[next_ - channel.first_];
      ++next_;
      co_return Received{std::move(message), 0};
    }
    wake.expires_at(asio::steady_timer::time_point::max());
    channel.waiting_.push_back(&wake);
    boost::system::error_code ignored;
    auto wait = wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(wait);
    // A send has already emptied the list, but a cancelled wait has not, and the pointer must go
    // before this frame's timer does.
    std::erase(channel.waiting_, &wake);
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace tq::drived::ipc
