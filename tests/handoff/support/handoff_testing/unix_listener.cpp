/*
 * Plays the server end of a Unix-domain stream socket. The constructor binds and listens, so peers
 * can connect and queue up before accept_message takes one of them and collects its bytes. Waiting
 * goes through poll, which bounds each step.
 */
#include "handoff_testing/unix_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace handoff_testing {

namespace {

bool readable_within(int socket, std::chrono::milliseconds wait) {
  pollfd request{.fd = socket, .events = POLLIN, .revents = 0};
  return ::poll(&request, 1, static_cast<int>(wait.count())) == 1;
}

}  // namespace

UnixListener::UnixListener(const std::filesystem::path& socket_path) : path_(socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for a terminating zero, which comes from the zeroed address because memcpy
  // leaves it out; a path exactly as long as sun_path is refused.
  if (path_.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long for a test");
  std::memcpy(address.sun_path, path_.c_str(), path_.native().size());
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("socket failed");
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 64) != 0) {
    ::close(socket_);
    throw std::runtime_error("cannot listen at " + path_.native() + ": " + std::strerror(errno));
  }
}

UnixListener::~UnixListener() {
  ::close(socket_);
  ::unlink(path_.c_str());
}

std::optional<std::string> UnixListener::accept_message(std::chrono::milliseconds wait) {
  if (!readable_within(socket_, wait)) return std::nullopt;
  int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return std::nullopt;
  std::string message;
  char buffer[4096];
  // The wait starts anew for each chunk, and a peer that falls silent ends the message with what
  // has arrived.
  while (readable_within(connection, wait)) {
    auto read = ::read(connection, buffer, sizeof buffer);
    if (read <= 0) break;
    message.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(connection);
  return message;
}

// A zero timeout makes poll answer at once, and the connection stays queued for accept_message.
bool UnixListener::has_pending_connection() { return readable_within(socket_, std::chrono::milliseconds(0)); }

}  // namespace handoff_testing
