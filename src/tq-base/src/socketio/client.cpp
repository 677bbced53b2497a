/*
 * Runs a Socket.IO session over one WebSocket: connect opens the Engine.IO layer, joins the
 * configured namespace and leaves a background read loop to answer pings, dispatch events and
 * match acknowledgements to the emits that wait for them. Outgoing frames go through send, which
 * holds write_lock_ so that writes do not overlap. Once ended_ is set, send refuses further
 * frames, so an ended client cannot connect again. Handlers belong in place before connect, since
 * on_connect runs inside it and events may follow at once.
 */
#include "tq/base/socketio/client.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

#include "tq/base/deadline.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/runtime.hpp"
#include "tq/base/socketio/packet.hpp"
#include "tq/base/socketio/websocket.hpp"

namespace tq::base::socketio {

using boost::system::error_code;
using nlohmann::json;

namespace {

// A server that takes longer than this over the close handshake is simply cut off.
constexpr std::chrono::seconds kCloseLimit{2};

std::string message_frame(const Packet& packet) {
  return engine_frame(EnginePacketType::message, packet_text(packet));
}

// The server's reason in a connect error: {"message": "..."} or, from older servers, a text.
std::string refusal_text(const json& data) {
  if (data.is_object()) {
    const auto message = data.find("message");
    if (message != data.end() && message->is_string()) return message->get<std::string>();
  }
  if (data.is_string()) return data.get<std::string>();
  return "no reason given";
}

// The longest idle limit the WebSocket's clock can count (in nanoseconds): about 292 years.
constexpr std::uint64_t kLongestIdleLimitMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration::max()).count();

// The server chooses both numbers: a sum beyond the longest limit means no limit short of it.
std::optional<std::chrono::milliseconds> heartbeat_limit_of(const std::string& open_data) {
  const auto handshake = parse_json(open_data, kLastValueWinsEverywhere);
  if (!handshake || !handshake->is_object()) return std::nullopt;
  const auto interval = handshake->find("pingInterval");
  const auto timeout = handshake->find("pingTimeout");
  // Negative and fractional numbers are not unsigned in the parsed JSON, so they make the
  // handshake unreadable, just as missing ones do.
  if (interval == handshake->end() || timeout == handshake->end() || !interval->is_number_unsigned() ||
      !timeout->is_number_unsigned()) {
    return std::nullopt;
  }
  // Each number is capped before the addition so that the unsigned sum cannot wrap, and the sum is
  // capped again. An interval of 25000 and a time-out of 20000 give 45000 ms.
  const auto sum = std::min(interval->get<std::uint64_t>(), kLongestIdleLimitMs) +
                   std::min(timeout->get<std::uint64_t>(), kLongestIdleLimitMs);
  return std::chrono::milliseconds(std::min(sum, kLongestIdleLimitMs));
}

// Moves the elements from index `skip` on into a payload. An event skips 1, its name, so ["price",
// 5] leaves only 5; an acknowledgement skips 0. Data that is not an array gives an empty payload.
Payload arguments_of(json data, std::size_t skip) {
  Payload payload;
  if (!data.is_array()) return payload;
  for (std::size_t index = skip; index < data.size(); ++index) payload.values.push_back(std::move(data[index]));
  return payload;
}

}  // namespace

struct Client::PendingAck {
  PendingAck(AckHandler handler, const asio::any_io_executor& executor)
      : handler(std::move(handler)), timer(executor) {}

  AckHandler handler;
  asio::steady_timer timer;
};

// The client must be owned by a shared_ptr from the start, because connect and emit call
// shared_from_this and weak_from_this.
std::shared_ptr<Client> Client::make(ClientOptions options) {
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() = default;

// A second handler for the same event replaces the first.
void Client::on(std::string event, EventHandler handler) { handlers_[std::move(event)] = std::move(handler); }
void Client::on_connect(ConnectHandler handler) { on_connect_ = std::move(handler); }
void Client::on_close(EndHandler handler) { on_close_ = std::move(handler); }
void Client::on_error(EndHandler handler) { on_error_ = std::move(handler); }

// A failed handshake is reported by the return value alone: on_close and on_error are not called.
// On success connected_ is set before on_connect runs, so that an emit started there is not
// refused.
Task<std::expected<void, std::string>> Client::connect() {
  auto shaken = co_await handshake();
  if (!shaken) {
    ended_ = true;
    if (socket_) socket_->abort();
    co_return shaken;
  }
  connected_ = true;
  if (on_connect_) on_connect_();
  // The client is passed as a parameter, which the coroutine frame keeps, so it lives as long as
  // the loop. A capture would die with the lambda object while the loop still runs.
  auto reading = [](std::shared_ptr<Client> client) -> Task<void> { co_await client->read_loop(); };
  auto loop = reading(shared_from_this());
  spawn_task("socket.io read loop", std::move(loop));
  co_return shaken;
}

Task<std::expected<void, std::string>> Client::handshake() {
  auto opening = open_engine();
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened;
  auto joining = join_namespace();
  co_return co_await std::move(joining);
}

Task<std::expected<void, std::string>> Client::open_engine() {
  auto opening = WebSocket::open(options_.url, "?EIO=4&transport=websocket");
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Stored before the first read, so that connect can abort the socket if the rest of the
  // handshake fails.
  socket_ = std::move(*opened);
  auto first = co_await socket_->read();
  if (!first) co_return std::unexpected(std::move(first.error().reason));
  const auto open = read_engine_packet(first->data);
  if (!open || open->type != EnginePacketType::open) co_return std::unexpected("no Engine.IO handshake");
  const auto limit = heartbeat_limit_of(open->data);
  if (!limit) co_return std::unexpected("unreadable Engine.IO handshake");
  // The server pings within its interval and expects the pong within its time-out; silence
  // for longer means the connection is gone.
  socket_->set_idle_timeout(*limit);
  co_return std::expected<void, std::string>{};
}

// Sends the connect packet and reads until the server accepts or refuses. The read loop has not
// started yet, so pings must be answered here or the server would give the link up. Unreadable
// frames and packets of other namespaces or types are skipped.
Task<std::expected<void, std::string>> Client::join_namespace() {
  Packet join;
  join.type = PacketType::connect;
  join.name_space = options_.name_space;
  if (!options_.auth.is_null()) join.data = options_.auth;
  auto joining = send(message_frame(join));
  auto sent = co_await std::move(joining);
  if (!sent) co_return sent;
  for (;;) {
    auto frame = co_await socket_->read();
    if (!frame) co_return std::unexpected(std::move(frame.error().reason));
    const auto engine = read_engine_packet(frame->data);
    if (!engine) continue;
    if (engine->type == EnginePacketType::close) co_return std::unexpected("closed by the server");
    if (engine->type == EnginePacketType::ping) {
      auto answering = send(engine_frame(EnginePacketType::pong));
      auto pong = co_await std::move(answering);
      if (!pong) co_return pong;
      continue;
    }
    if (engine->type != EnginePacketType::message) continue;
    const auto packet = read_packet(engine->data);
    if (!packet || packet->name_space != options_.name_space) continue;
    if (packet->type == PacketType::connect) co_return std::expected<void, std::string>{};
    if (packet->type == PacketType::connect_error) co_return std::unexpected("refused: " + refusal_text(packet->data));
  }
}

// The state is tested after the lock is obtained, because the session may end while this frame
// queues behind others. The permit lives until the write has finished.
Task<std::expected<void, std::string>> Client::send(std::string frame) {
  auto permit = co_await write_lock_.lock();
  if (!socket_ || ended_) co_return std::unexpected("the link has ended");
  auto writing = socket_->write(std::move(frame));
  co_return co_await std::move(writing);
}

Task<void> Client::read_loop() {
  while (!ended_) {
    auto frame = co_await socket_->read();
    if (!frame) {
      // When disconnect or abandon has aborted the socket, the pending read fails and lands here;
      // end then returns at once because ended_ is already set.
      end(frame.error().orderly, frame.error().reason);
      co_return;
    }
    // Binary frames are the attachments of binary packets, whose contents nobody here reads.
    if (frame->binary) continue;
    const bool more = co_await handle_frame(frame->data);
    if (!more) co_return;
  }
}

// Answers whether the read loop should go on. Unreadable frames and packets for other namespaces
// are dropped without ending the session.
Task<bool> Client::handle_frame(const std::string& frame) {
  const auto engine = read_engine_packet(frame);
  if (!engine) co_return true;
  switch (engine->type) {
    case EnginePacketType::ping: {
      auto answering = send(engine_frame(EnginePacketType::pong));
      auto pong = co_await std::move(answering);
      if (!pong) end(false, pong.error());
      co_return static_cast<bool>(pong);
    }
    case EnginePacketType::close:
      end(true, "closed by the server");
      co_return false;
    case EnginePacketType::message: {
      auto packet = read_packet(engine->data);
      if (packet && packet->name_space == options_.name_space) handle_packet(std::move(*packet));
      // A handler called for this packet may have ended the session itself.
      co_return !ended_;
    }
    default:
      co_return true;
  }
}

void Client::handle_packet(Packet packet) {
  switch (packet.type) {
    case PacketType::event:
    case PacketType::binary_event:
      dispatch_event(std::move(packet));
      break;
    case PacketType::ack:
      if (packet.id) answer_ack(*packet.id, arguments_of(std::move(packet.data), 0));
      break;
    case PacketType::binary_ack:
      // The read loop skips the attachments, so the handler learns only that the answer was
      // binary.
      if (packet.id) answer_ack(*packet.id, Payload{.values = {}, .binary = true});
      break;
    case PacketType::disconnect:
      end(true, "the server closed the namespace");
      break;
    case PacketType::connect_error:
      end(false, "refused: " + refusal_text(packet.data));
      break;
    case PacketType::connect:
      break;
  }
}

// The arguments are moved, never copied, to the handler.
void Client::dispatch_event(Packet packet) {
  // An event's data is an array whose first element is the event name; other shapes and events
  // without a handler are dropped.
  if (!packet.data.is_array() || packet.data.empty() || !packet.data.front().is_string()) return;
  const auto handler = handlers_.find(packet.data.front().get<std::string>());
  if (handler == handlers_.end() || !handler->second) return;
  if (packet.type == PacketType::binary_event) {
    handler->second(Payload{.values = {}, .binary = true});
  } else {
    handler->second(arguments_of(std::move(packet.data), 1));
  }
}

// True means that the frame was written, not that the server answered. The answer goes to on_ack,
// which receives nothing on a time-out or when the session ends first.
Task<bool> Client::emit(std::string event, json argument, AckHandler on_ack, std::chrono::milliseconds ack_timeout) {
  if (!connected_ || ended_) co_return false;
  const std::uint64_t id = next_ack_id_++;
  const auto executor = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingAck>(std::move(on_ack), executor);
  // Registered before the send, since the read loop may see the answer before this coroutine
  // resumes. The time-out also starts now, so waiting for the write lock counts against it.
  pending_acks_[id] = pending;
  pending->timer.expires_after(ack_timeout);
  // The weak pointer lets the client go while timers are still pending. A cancelled timer arrives
  // with an error and does nothing.
  pending->timer.async_wait([weak = weak_from_this(), id](error_code ec) {
    if (ec) return;
    if (auto client = weak.lock()) client->answer_ack(id, std::nullopt);
  });
  // With id 7 in the root namespace, event "price" and argument 5 become the frame 427["price",5]:
  // 4 for an Engine.IO message, 2 for an event, then the id and the data.
  const Packet packet{.type = PacketType::event,
                      .name_space = options_.name_space,
                      .id = id,
                      .data = json::array({std::move(event), std::move(argument)})};
  auto sending = send(message_frame(packet));
  auto sent = co_await std::move(sending);
  if (!sent) {
    // The handler is dropped uncalled, as the false result reports the failure. If the session
    // ended during the send, end has already answered it and this erases nothing.
    pending_acks_.erase(id);
    co_return false;
  }
  co_return true;
}

// Answers and time-outs both arrive here. The first one removes the entry and a later one finds
// none, so the handler runs at most once. Removal comes before the call, which leaves the handler
// free to start another emit.
void Client::answer_ack(std::uint64_t id, std::optional<Payload> payload) {
  const auto found = pending_acks_.find(id);
  if (found == pending_acks_.end()) return;
  const auto pending = std::move(found->second);
  pending_acks_.erase(found);
  pending->timer.cancel();
  if (pending->handler) pending->handler(std::move(payload));
}

Task<void> Client::disconnect() {
  if (!socket_ || ended_) co_return;
  // Set before the first wait, so that a close seen by the read loop meanwhile does not reach
  // on_close or on_error.
  leaving_ = true;
  Packet leave;
  leave.type = PacketType::disconnect;
  leave.name_space = options_.name_space;
  auto leaving = send(message_frame(leave));
  auto left = co_await std::move(leaving);
  if (left) {
    // The closing handshake writes too, so it takes the lock that send has released by now. If it
    // exceeds the limit, end below still cuts the socket off.
    auto permit = co_await write_lock_.lock();
    auto closing = socket_->close();
    co_await within(kCloseLimit, std::move(closing));
  }
  end(true, "disconnected");
}

// Ends the session at once, without a disconnect packet or closing handshake, and without calling
// on_close or on_error.
void Client::abandon() {
  leaving_ = true;
  end(true, "abandoned");
}

// Setting ended_ first makes any nested or later call return at once. Open emits are answered even
// when leaving_ is set; that flag silences only on_close and on_error.
void Client::end(bool orderly, const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  connected_ = false;
  if (socket_) socket_->abort();
  // Taken out of the member first, so that a handler reaching back into the client cannot disturb
  // the loop.
  auto unanswered = std::exchange(pending_acks_, {});
  for (auto& [id, pending] : unanswered) {
    pending->timer.cancel();
    if (pending->handler) pending->handler(std::nullopt);
  }
  if (leaving_) return;
  const auto& handler = orderly ? on_close_ : on_error_;
  if (handler) handler(reason);
}

}  // namespace tq::base::socketio
