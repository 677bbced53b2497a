/*
 * Relays one loopback connection on two threads: client bytes go straight to the server, while
 * server bytes gather in held_ until release() writes them out. The constructor is already
 * listening before it starts the relay thread, so a client may connect as soon as it returns.
 * mutex_ orders the held bytes against direct writes, and changed_ wakes the waiting calls when a
 * piece is held or the server side ends.
 */
#include "holding_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tq::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool write_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    const auto written = ::send(socket, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies until end of stream or an error, then shuts down only the sending side of `to`, so the
// other direction can still carry a reply.
void pass_all(int from, int to) {
  char buffer[16384];
  for (;;) {
    const auto got = ::recv(from, buffer, sizeof buffer, 0);
    if (got <= 0 || !write_all(to, buffer, static_cast<std::size_t>(got))) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace

HoldingRelay::HoldingRelay(std::uint16_t server_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the relay cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::jthread([this, server_port] { relay(server_port); });
}

HoldingRelay::~HoldingRelay() {
  // Wakes whatever the relay still waits on.
  ::shutdown(listener_, SHUT_RDWR);
  {
    const std::scoped_lock lock(mutex_);
    if (client_ >= 0) {
      ::shutdown(client_, SHUT_RDWR);
      ::shutdown(server_, SHUT_RDWR);
    }
  }
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

void HoldingRelay::relay(std::uint16_t server_port) {
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = loopback(server_port);
  if (server_ < 0 || ::connect(server_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(client);
    if (server_ >= 0) ::close(server_);
    return;
  }
  {
    // Published only once the server is connected, so a client_ of 0 or more tells the destructor
    // that both sockets are open.
    const std::scoped_lock lock(mutex_);
    client_ = client;
  }
  std::jthread upstream([this, client] { pass_all(client, server_); });
  pass_server_bytes();
  // The upstream thread still uses both descriptors, so they are closed only after it ends.
  upstream.join();
  const std::scoped_lock lock(mutex_);
  ::close(client_);
  ::close(server_);
  // Reset under the same lock as the closes, which keeps the destructor from shutting down a
  // descriptor that is already closed.
  client_ = -1;
}

void HoldingRelay::pass_server_bytes() {
  char buffer[16384];
  for (;;) {
    const auto got = ::recv(server_, buffer, sizeof buffer, 0);
    // Taken after recv, so a blocked read does not keep release() or the waiting calls out. It
    // ends with each pass, so the lock after the loop can be taken.
    std::unique_lock lock(mutex_);
    if (got <= 0) break;
    if (holding_) {
      held_.append(buffer, static_cast<std::size_t>(got));
      last_held_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    } else if (!write_all(client_, buffer, static_cast<std::size_t>(got))) {
      break;
    }
  }
  const std::scoped_lock lock(mutex_);
  ::shutdown(client_, SHUT_WR);
  server_closed_ = true;
  changed_.notify_all();
}

bool HoldingRelay::wait_for_held_reply(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!held_.empty() && now - last_held_ >= quiet) return true;
    if (now >= deadline) return false;
    // With quiet 50 ms and a piece held at 100 ms, this wakes at 150 ms; another piece at 120 ms
    // moves that to 170 ms.
    changed_.wait_until(lock, std::min(deadline, held_.empty() ? deadline : last_held_ + quiet));
  }
}

void HoldingRelay::release() {
  const std::scoped_lock lock(mutex_);
  holding_ = false;
  // Written with the mutex held, so bytes that arrive meanwhile cannot overtake the held ones.
  if (client_ >= 0) write_all(client_, held_.data(), held_.size());
  held_.clear();
}

bool HoldingRelay::wait_until_server_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return server_closed_; });
}

}  // namespace tq::testing
