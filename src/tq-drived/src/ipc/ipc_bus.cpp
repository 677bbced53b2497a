#include "tq/drived/ipc_bus.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "ipc/bus_state.hpp"
#include "ipc/incoming_channel.hpp"
#include "ipc/ipc_connection.hpp"
#include "ipc/listener_acceptor.hpp"
#include "tq/base/log.hpp"
#include "tq/base/runtime.hpp"

namespace tq::drived {

namespace {

const base::Logger& ipc_log() {
  static const base::Logger logger("tq_drived::ipc");
  return logger;
}

// The failed accepts in a row. Out of descriptors, most likely, until some connection ends: the
// bus must outlive that without spinning or flooding the log, and a fault that lasts must not
// either.
class AcceptFailures {
 public:
  explicit AcceptFailures(IpcAcceptBackoff backoff) : backoff_(backoff) {}

  // Counts a failure; answers the pause before the next attempt.
  std::chrono::milliseconds failed(const boost::system::error_code& error) {
    if (count_++ == 0) {
      ipc_log().warn("ipc accept failed", {{"error", error.message()}});
      pause_ = backoff_.first;
    } else {
      pause_ = std::min(pause_ * 2, backoff_.longest);
    }
    return pause_;
  }

  void accepted() {
    if (count_ == 0) return;
    ipc_log().info("ipc accepts again", {{"failures", std::to_string(count_)}});
    count_ = 0;
  }

 private:
  const IpcAcceptBackoff backoff_;
  std::uint64_t count_ = 0;
  std::chrono::milliseconds pause_{0};
};

Task<void> accept_loop(std::shared_ptr<ipc::BusState> state, std::unique_ptr<IpcListener::Acceptor> listener,
                       ipc::IncomingChannel::Sender incoming, IpcAcceptBackoff backoff) {
  AcceptFailures failures(backoff);
  for (;;) {
    auto accept = listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [error, socket] = co_await std::move(accept);
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    if (error) {
      asio::steady_timer pause(co_await asio::this_coro::executor, failures.failed(error));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    failures.accepted();
    // Subscribed now, so that the client sees what is emitted from here on and nothing before.
    ipc::BroadcastChannel::Receiver receiver(state->broadcast);
    state->tasks.spawn("ipc connection", ipc::handle_conn(std::move(socket), std::move(receiver), incoming));
  }
}

}  // namespace

IpcIncoming::IpcIncoming(std::shared_ptr<ipc::IncomingChannel> channel) : channel_(std::move(channel)) {}

IpcIncoming::~IpcIncoming() {
  if (channel_) channel_->drop_receiver();
}

Task<std::optional<IpcMessage>> IpcIncoming::receive() {
  // Held here, so that the channel outlives a wait whose receiver is dropped meanwhile.
  const auto channel = channel_;
  auto next = channel->receive();
  co_return co_await std::move(next);
}

IpcBus::IpcBus(std::filesystem::path socket_path, std::shared_ptr<ipc::BusState> state)
    : socket_path_(std::move(socket_path)), state_(std::move(state)) {}

IpcBus::~IpcBus() {
  // Waits for the connections to end, so that none still runs while the process that dropped
  // the bus goes on to tear down what they log and write through.
  if (state_) state_->tasks.stop_and_wait();
}

std::pair<IpcBus, IpcIncoming> IpcBus::serve(IpcListener listener, std::filesystem::path socket_path,
                                             IpcAcceptBackoff backoff) {
  auto state = std::make_shared<ipc::BusState>();
  state->tasks.set_owner(state->broadcast);
  auto incoming = std::make_shared<ipc::IncomingChannel>();
  ipc::IncomingChannel::Sender sender(incoming);
  state->tasks.spawn("ipc accept loop", accept_loop(state, std::move(listener.acceptor_), std::move(sender), backoff));
  return {IpcBus(std::move(socket_path), std::move(state)), IpcIncoming(std::move(incoming))};
}

void IpcBus::emit(IpcMessage message) const {
  // Posted, so that the emitter never waits and the channel is only touched on the runtime.
  asio::post(base::Runtime::instance().executor(),
             [channel = state_->broadcast, message = std::move(message)]() mutable { channel->send(std::move(message)); });
}

}  // namespace tq::drived
