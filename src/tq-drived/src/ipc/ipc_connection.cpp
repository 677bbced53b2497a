#include "ipc/ipc_connection.hpp"

#include <poll.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <string>
#include <string_view>

#include "ipc/line_buffer.hpp"
#include "tq/base/log.hpp"
#include "tq/base/unicode_text.hpp"
#include "tq/drived/ipc_bus.hpp"

namespace tq::drived::ipc {

namespace {

using Socket = asio::local::stream_protocol::socket;

const base::Logger& ipc_log() {
  static const base::Logger logger("tq_drived::ipc");
  return logger;
}

constexpr std::size_t kReadBufferBytes = 8192;

// A client that closed its socket, rather than only its sending side, can be neither read nor
// written any more: the kernel then reports the connection hung up.
bool hung_up(Socket& socket) {
  pollfd state{socket.native_handle(), 0, 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

Task<void> throw_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// Once reading is over the writer serves the client alone, but it touches the socket only when
// it writes: this watches for the client hanging up meanwhile, so that a quiet bus does not hold
// a gone client's descriptor until its next broadcast. Returns once the client is gone.
Task<void> wait_for_hang_up(Socket& socket) {
  // The socket's readiness is reported once per change, and the read may have taken the one
  // that said the client hung up. So it is asked first, and the wait starts in the same step
  // on the runtime's one thread: a hang-up after the question reaches the wait.
  if (hung_up(socket)) co_return;
  auto hang_up = socket.async_wait(Socket::wait_error, asio::as_tuple(asio::use_awaitable));
  co_await std::move(hang_up);
  co_await throw_if_cancelled();
}

enum class LineVerdict { go_on, end_reader, end_connection };

LineVerdict take_line(std::string_view line, const IncomingChannel::Sender& incoming) {
  if (line.size() > kIpcMaxLineBytes) return LineVerdict::end_connection;
  if (!base::is_utf8(line)) {
    ipc_log().warn("ipc: skipped a line that is not UTF-8", {{"bytes", std::to_string(line.size())}});
    return LineVerdict::go_on;
  }
  auto message = IpcMessage::from_line(line);
  if (!message) return LineVerdict::go_on;
  return incoming.send(std::move(*message), line.size()) ? LineVerdict::go_on : LineVerdict::end_reader;
}

// Reads the client's lines into the incoming channel, pausing while the host is behind with
// them. Returns when the connection is to end: the client hung up or sent an overlong line.
// When only reading is over (the client closed its sending side, or the host stopped
// listening), the writer carries on alone until the client hangs up.
Task<void> read_lines(Socket& socket, const IncomingChannel::Sender& incoming) {
  std::array<char, kReadBufferBytes> buffer{};
  LineBuffer lines;
  for (;;) {
    auto read = socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    const auto [error, count] = co_await std::move(read);
    co_await throw_if_cancelled();
    if (error) break;
    lines.append(std::string_view(buffer.data(), count));
    while (const auto line = lines.next_line()) {
      const auto verdict = take_line(*line, incoming);
      if (verdict == LineVerdict::end_connection) co_return;
      if (verdict == LineVerdict::end_reader) {
        auto hang_up = wait_for_hang_up(socket);
        co_await std::move(hang_up);
        co_return;
      }
    }
    if (lines.open_line_too_long()) co_return;
    co_await incoming.room();
  }
  auto hang_up = wait_for_hang_up(socket);
  co_await std::move(hang_up);
}

// Writes every broadcast to the client; returns once the client can no longer be written to.
Task<void> write_broadcasts(Socket& socket, BroadcastChannel::Receiver receiver) {
  for (;;) {
    auto next = receiver.receive();
    const auto received = co_await std::move(next);
    if (!received.message) {
      const auto missed = std::to_string(received.missed);
      ipc_log().warn("ipc: consumer fell behind — dropped events, continuing", {{"missed", missed}});
      continue;
    }
    const auto line = received.message->to_line();
    auto write = asio::async_write(socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    const auto [error, written] = co_await std::move(write);
    if (error) co_return;
  }
}

struct ClosedOnExit {
  ~ClosedOnExit() {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  Socket& socket;
};

}  // namespace

Task<void> handle_conn(Socket socket, BroadcastChannel::Receiver receiver, IncomingChannel::Sender incoming) {
  using namespace asio::experimental::awaitable_operators;
  const ClosedOnExit closer{socket};
  // Whichever half ends first ends the other: a client that hangs up is released at once,
  // not at the next broadcast that fails to reach it.
  co_await (write_broadcasts(socket, std::move(receiver)) || read_lines(socket, incoming));
}

}  // namespace tq::drived::ipc
