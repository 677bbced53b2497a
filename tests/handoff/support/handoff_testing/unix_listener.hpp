#pragma once

// A real listening Unix-domain stream socket standing in for the desktop app.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace handoff_testing {

class UnixListener {
 public:
  // Binds and listens at `socket_path`; throws when it cannot.
  explicit UnixListener(const std::filesystem::path& socket_path);
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  // Stops listening and removes the socket file.
  ~UnixListener();

  // Accepts one connection and reads what the peer writes until it closes. None when nobody
  // connects within `wait` (a bound for a broken test, not a timing expectation).
  std::optional<std::string> accept_message(std::chrono::milliseconds wait = std::chrono::seconds(30));
  // True when a connection waits to be accepted right now.
  bool has_pending_connection();

 private:
  std::filesystem::path path_;
  int socket_;
};

}  // namespace handoff_testing
