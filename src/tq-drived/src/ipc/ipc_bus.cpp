#include "tq/drived/ipc_bus.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "ipc/bus_state.hpp"
#include "ipc/incoming_channel.hpp"
#include "ipc/ipc_connection.hpp"
#include "ipc/listener_acceptor.hpp"
#include "tq/base/log.hpp"
#include "tq/base/runtime.hpp"

namespace tq::drived {

namespace {

constexpr std::chrono::milliseconds kAcceptRetryDelay{200};

const base::Logger& ipc_log() {
  static const base::Logger logger("tq_drived::ipc");
  return logger;
}

Task<void> accept_loop(std::shared_ptr<ipc::BusState> state, std::unique_ptr<IpcListener::Acceptor> listener,
                       ipc::IncomingChannel::Sender incoming) {
  for (;;) {
    auto accept = listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [error, socket] = co_await std::move(accept);
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    if (error) {
      // Out of descriptors, most likely, until some connection ends: the bus must outlive that.
      ipc_log().warn("ipc accept failed", {{"error", error.message()}});
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptRetryDelay);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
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

std::pair<IpcBus, IpcIncoming> IpcBus::serve(IpcListener listener, std::filesystem::path socket_path) {
  auto state = std::make_shared<ipc::BusState>();
  state->tasks.set_owner(state->broadcast);
  auto incoming = std::make_shared<ipc::IncomingChannel>();
  ipc::IncomingChannel::Sender sender(incoming);
  state->tasks.spawn("ipc accept loop", accept_loop(state, std::move(listener.acceptor_), std::move(sender)));
  return {IpcBus(std::move(socket_path), std::move(state)), IpcIncoming(std::move(incoming))};
}

void IpcBus::emit(IpcMessage message) const {
  // Posted, so that the emitter never waits and the channel is only touched on the runtime.
  asio::post(base::Runtime::instance().executor(),
             [channel = state_->broadcast, message = std::move(message)]() mutable { channel->send(std::move(message)); });
}

}  // namespace tq::drived
