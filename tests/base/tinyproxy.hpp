#pragma once

// A real HTTP proxy for tests: Debian's tinyproxy on a free loopback port, with its own
// configuration and log in a temporary folder, stopped when the object goes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tq::testing {

class Tinyproxy {
 public:
  // Throws std::runtime_error when tinyproxy cannot be started.
  Tinyproxy();
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // What tinyproxy logged so far; it names every request it forwarded.
  std::string log() const;

 private:
  bool start_on_free_port();

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tq::testing
