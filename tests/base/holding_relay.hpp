#pragma once

// A TCP relay on loopback for one connection, which holds back what the server sends until the
// test lets it through: the test then decides when the client's socket turns readable.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tq::testing {

class HoldingRelay {
 public:
  // Listens on a free loopback port and relays its first connection to `server_port`. Throws
  // std::runtime_error when it cannot listen.
  explicit HoldingRelay(std::uint16_t server_port);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // Waits until the server has sent something, and then nothing more for `quiet`.
  bool wait_for_held_reply(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Writes what was held to the client on the calling thread, and lets the rest through.
  void release();
  // Waits until the server has closed its end, everything it sent passed on.
  bool wait_until_server_closed(std::chrono::milliseconds limit);

 private:
  void relay(std::uint16_t server_port);
  void pass_server_bytes();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int client_ = -1;  // guarded by mutex_, as are held_, holding_, server_closed_ and last_held_
  std::string held_;
  bool holding_ = true;
  bool server_closed_ = false;
  std::chrono::steady_clock::time_point last_held_{};
  int server_ = -1;  // set before the threads that use it start
  std::jthread thread_;
};

}  // namespace tq::testing
