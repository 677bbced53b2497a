#pragma once

// A small Socket.IO 5 client over Engine.IO 4, WebSocket transport only: one namespace per
// client, authentication in the connect packet, named events in, events out with an
// acknowledgement, and the Engine.IO heartbeat. It never reconnects by itself: once a link has
// ended, its owner makes a new client.
//
// Everything, handlers included, runs on the runtime's thread; call the members from there.
// A handler registered for an event is given the event's arguments (the values after its
// name), or a binary payload, which carries no values.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"

namespace tq::base::socketio {

class WebSocket;
struct Packet;

struct Payload {
  std::vector<nlohmann::json> values;
  bool binary = false;
};

struct ClientOptions {
  // "https://host[:port]/path/", the Engine.IO endpoint.
  std::string url;
  std::string name_space = "/";
  // Sent with the namespace's connect packet; null sends none.
  nlohmann::json auth;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  using EventHandler = std::function<void(const Payload&)>;
  using ConnectHandler = std::function<void()>;
  using EndHandler = std::function<void(const std::string& reason)>;
  // The acknowledgement's arguments, or none when it did not come within its time-out or the
  // link ended first.
  using AckHandler = std::function<void(std::optional<Payload>)>;

  static std::shared_ptr<Client> make(ClientOptions options);
  ~Client();

  void on(std::string event, EventHandler handler);
  // The namespace confirmed the connection.
  void on_connect(ConnectHandler handler);
  // A connected link ended: orderly (the server closed it) or by a failure. At most one of the
  // two is called per client, and neither when the end was asked for with `disconnect`.
  void on_close(EndHandler handler);
  void on_error(EndHandler handler);

  // Opens the WebSocket, completes the Engine.IO handshake and joins the namespace. Succeeds
  // only once the namespace confirms; its refusal is the error (with the server's message).
  Task<std::expected<void, std::string>> connect();

  // Sends an event whose acknowledgement goes to `on_ack`; false when the link is not up or the
  // frame could not be written.
  Task<bool> emit(std::string event, nlohmann::json argument, AckHandler on_ack, std::chrono::milliseconds ack_timeout);

  // Connected, and not ended by either side.
  bool up() const { return connected_ && !ended_; }

  // Leaves the namespace and closes the connection; never fails.
  Task<void> disconnect();
  // Drops the connection at once, for an owner that cannot wait for `disconnect`.
  void abandon();

 private:
  explicit Client(ClientOptions options);

  struct PendingAck;

  Task<std::expected<void, std::string>> handshake();
  // The WebSocket and the Engine.IO handshake.
  Task<std::expected<void, std::string>> open_engine();
  // The namespace's connect packet, then its answer.
  Task<std::expected<void, std::string>> join_namespace();
  Task<std::expected<void, std::string>> send(std::string frame);
  Task<void> read_loop();
  // Answers false when the link ended with this frame.
  Task<bool> handle_frame(const std::string& frame);
  void handle_packet(Packet packet);
  void dispatch_event(Packet packet);
  void answer_ack(std::uint64_t id, std::optional<Payload> payload);
  void end(bool orderly, const std::string& reason);

  const ClientOptions options_;
  std::map<std::string, EventHandler> handlers_;
  ConnectHandler on_connect_;
  EndHandler on_close_;
  EndHandler on_error_;

  std::unique_ptr<WebSocket> socket_;
  AsyncMutex write_lock_;
  bool connected_ = false;
  bool ended_ = false;
  bool leaving_ = false;
  std::uint64_t next_ack_id_ = 0;
  std::map<std::uint64_t, std::shared_ptr<PendingAck>> pending_acks_;
};

}  // namespace tq::base::socketio
