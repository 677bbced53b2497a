#pragma once

// The firm's realtime endpoint for tests: the npm package socket.io run from
// tests/peers/realtime/server.mjs on 127.0.0.1 with a TLS certificate of the TestCa (clients
// must trust it: trust_test_ca). It serves POST /realtime/ticket and the Socket.IO path "/rt/"
// with the namespace "/staff"; a core whose API base URL is `base_url()` mints its tickets and
// opens its links there. The server's own lines ("ticket-request 200", "connected t-1",
// "join {...}", "left ...") tell a test what the core did; server.mjs lists them and the
// commands. Started with tests/peers/realtime/hostile.mjs instead, it is an endpoint that sends
// whatever frames a test tells it to (its lines and commands are listed there).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>

#include "tq/testing/node_peer.hpp"

namespace tq::testing {

class RealtimeServer {
 public:
  // Starts the server (a script of tests/peers) and waits until it listens; throws
  // std::runtime_error when it cannot.
  explicit RealtimeServer(const std::filesystem::path& script = "realtime/server.mjs");

  // "https://127.0.0.1:<port>".
  std::string base_url() const;

  // Sends a command and returns once the server has carried it out.
  void command(const std::string& line);
  // The next line starting with `prefix`, in the order the server wrote them; other lines
  // stay for later waits. Throws std::runtime_error when none comes within `limit`.
  std::string wait_for(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether a line starting with `prefix` comes within `limit` (which then always passes).
  bool sees_within(const std::string& prefix, std::chrono::milliseconds limit);

 private:
  NodePeer peer_;
  std::deque<std::string> kept_;
  std::uint16_t port_ = 0;
};

}  // namespace tq::testing
