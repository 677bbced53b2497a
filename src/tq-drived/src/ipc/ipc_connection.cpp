#include "ipc/ipc_connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <string_view>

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

struct Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}
  // Also wakes the other half of the connection out of its wait.
  void close() {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  Socket socket;
};

constexpr std::size_t kReadBufferBytes = 8192;

std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

enum class LineVerdict { go_on, end_reader, end_connection };

LineVerdict take_line(std::string_view line, const IncomingChannel::Sender& incoming) {
  line = without_carriage_return(line);
  if (line.size() > kIpcMaxLineBytes) return LineVerdict::end_connection;
  if (!base::is_utf8(line)) return LineVerdict::end_reader;
  auto message = IpcMessage::from_line(line);
  if (!message) return LineVerdict::go_on;
  return incoming.send(std::move(*message)) ? LineVerdict::go_on : LineVerdict::end_reader;
}

Task<void> read_lines(std::shared_ptr<Connection> connection, IncomingChannel::Sender incoming) {
  std::array<char, kReadBufferBytes> buffer{};
  std::string pending;
  for (;;) {
    auto read = connection->socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    const auto [error, count] = co_await std::move(read);
    if (error) co_return;
    pending.append(buffer.data(), count);
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      const auto verdict = take_line(std::string_view(pending).substr(start, end - start), incoming);
      start = end + 1;
      if (verdict == LineVerdict::end_connection) connection->close();
      if (verdict != LineVerdict::go_on) co_return;
    }
    pending.erase(0, start);
    // A line still open may yet end in a carriage return, which does not count.
    if (pending.size() > kIpcMaxLineBytes + 1) {
      connection->close();
      co_return;
    }
  }
}

Task<void> write_broadcasts(std::shared_ptr<Connection> connection, BroadcastChannel::Receiver receiver) {
  for (;;) {
    auto next = receiver.receive();
    const auto received = co_await std::move(next);
    if (!received.message) {
      const auto missed = std::to_string(received.missed);
      ipc_log().warn("ipc: consumer fell behind — dropped events, continuing", {{"missed", missed}});
      continue;
    }
    const auto line = received.message->to_line();
    auto write = asio::async_write(connection->socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    const auto [error, written] = co_await std::move(write);
    if (error) co_return;
  }
}

struct ClosedOnExit {
  ~ClosedOnExit() { connection->close(); }
  std::shared_ptr<Connection> connection;
};

}  // namespace

Task<void> handle_conn(std::shared_ptr<BusState> state, Socket socket, BroadcastChannel::Receiver receiver,
                       IncomingChannel::Sender incoming) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  state->tasks.spawn("ipc reader", read_lines(connection, std::move(incoming)));
  const ClosedOnExit closer{connection};
  auto writer = write_broadcasts(connection, std::move(receiver));
  co_await std::move(writer);
}

}  // namespace tq::drived::ipc
