#pragma once

// A Node.js program of tests/peers run as a test's peer: started with the machine's `node`,
// told what to do one line at a time on its stdin, answering one line at a time on its stdout
// (its stderr stays the test's). It exits when its stdin closes; the signal on stop is for one
// that does not listen.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tq::testing {

class NodePeer {
 public:
  // Runs `node tests/peers/<script> arguments...`. Throws std::runtime_error when `package`
  // is not installed in tests/peers (scripts/setup installs it) or node cannot start.
  NodePeer(const std::string& package, const std::filesystem::path& script, std::vector<std::string> arguments);
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  ~NodePeer();

  // Throws std::runtime_error once the peer no longer reads.
  void send(const std::string& line);
  // The next line; throws std::runtime_error when the peer exits or, with a limit, when none
  // comes within it.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Reads until a line starting with `prefix` and answers it.
  std::string wait_for_line(const std::string& prefix,
                            std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  void stop();

 private:
  pid_t pid_ = -1;
  int commands_ = -1;  // the peer's stdin, a socket
  int replies_ = -1;   // the peer's stdout
  std::string unread_;
};

// tests/peers.
std::filesystem::path peers_folder();

}  // namespace tq::testing
