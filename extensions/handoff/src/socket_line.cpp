/*
 * Sends one line over a fresh Unix-domain connection and reports plain success or failure. Once
 * the socket is open, SocketCloser closes it on every way out.
 */
#include "zarvel/handoff/socket_line.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zarvel::handoff {

namespace {

class SocketCloser {
 public:
  explicit SocketCloser(int socket) : socket_(socket) {}
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;
  ~SocketCloser() { ::close(socket_); }

 private:
  int socket_;
};

}  // namespace

bool write_socket_line(std::string_view line, const std::string& socket_path) {
  // Zeroed so that the copied path ends in a NUL: at most 103 bytes go into an array the assertion
  // keeps larger.
  sockaddr_un address{};
  static_assert(sizeof address.sun_path > max_socket_path_bytes);
  if (socket_path.size() > max_socket_path_bytes) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());

  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  SocketCloser closer(socket);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  auto written = ::send(socket, line.data(), line.size(), MSG_NOSIGNAL);
  // A short send counts as failure, though part of the line may already have gone out.
  return written >= 0 && static_cast<std::size_t>(written) == line.size();
}

}  // namespace zarvel::handoff
