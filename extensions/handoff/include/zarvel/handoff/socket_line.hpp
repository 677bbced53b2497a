#pragma once

// Writing one line to the desktop app's local socket.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvel::handoff {

// Longest socket path the contract allows, in bytes (the receiver's address holds 104 bytes of
// path with its terminating NUL).
inline constexpr std::size_t max_socket_path_bytes = 103;

// Connects to the Unix-domain stream socket at `socket_path`, writes `line` with one write and
// closes. True exactly when every byte was written; a path longer than max_socket_path_bytes is
// not attempted. Never raises SIGPIPE, reads no reply and has no time-out of its own.
bool write_socket_line(std::string_view line, const std::string& socket_path);

}  // namespace zarvel::handoff
