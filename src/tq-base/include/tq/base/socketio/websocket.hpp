#pragma once

// One WebSocket connection over TLS, as the Socket.IO client uses it: open, read a frame,
// write a text frame, close. Peers are verified against the trust of http/trust.hpp and the
// host name of the address. Failures are answered as text, for the client's error messages.
// Use it from one coroutine strand only, with at most one read and one write in flight.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "tq/base/asio.hpp"

namespace tq::base::socketio {

class WebSocket {
 public:
  struct Frame {
    std::string data;
    bool binary = false;
  };
  // Why reading stopped: the peer's close handshake (orderly) or a failure.
  struct Ended {
    std::string reason;
    bool orderly = false;
  };

  // `url` is "https://host[:port]/path"; `query` is appended to the path for the handshake.
  static Task<std::expected<std::unique_ptr<WebSocket>, std::string>> open(std::string url, std::string query);

  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  Task<std::expected<Frame, Ended>> read();
  Task<std::expected<void, std::string>> write(std::string text);
  // A read that sees nothing for this long fails with a time-out.
  void set_idle_timeout(std::chrono::milliseconds timeout);
  // A normal close handshake; a failure of it is of no interest to anyone.
  Task<void> close();
  // Drops the connection at once: a read or write in flight fails.
  void abort();

 private:
  struct Stream;
  explicit WebSocket(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace tq::base::socketio
