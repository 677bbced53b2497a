/*
 * Talks by lines of text with a peer started from a script, which gets the test CA's server
 * certificate and key as arguments. The constructor blocks until the peer announces its port, so
 * base_url is usable at once. command and wait_for read from the same stream, so each stores the
 * lines it was not looking for in kept_, and wait_for searches there before it reads on. Nothing
 * here locks kept_.
 */
#include <tq/testing/realtime_server.hpp>
#include <tq/testing/test_ca.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tq::testing {
namespace {

std::vector<std::string> server_arguments() {
  const auto& ca = TestCa::instance();
  return {"--cert", ca.server_certificate().string(), "--key", ca.server_key().string()};
}

}  // namespace

RealtimeServer::RealtimeServer(const std::filesystem::path& script) : peer_("socket.io", script, server_arguments()) {
  const std::string line = peer_.wait_for_line("port ");
  // "port 8443" loses its first five characters and becomes 8443; std::stoi throws when no digits
  // follow.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

std::string RealtimeServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void RealtimeServer::command(const std::string& line) {
  peer_.send(line);
  // The ten seconds limit each read, not the whole command.
  for (std::string reply = peer_.read_line(std::chrono::seconds(10)); reply != "ok";
       reply = peer_.read_line(std::chrono::seconds(10))) {
    kept_.push_back(std::move(reply));
  }
}

std::string RealtimeServer::wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& line) { return line.starts_with(prefix); });
  if (kept != kept_.end()) {
    std::string line = *kept;
    // Removed so that one line answers one wait; the oldest match goes first.
    kept_.erase(kept);
    return line;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded down to whole milliseconds, so less than one left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the realtime server wrote no \"" + prefix + "\" line in time");
    std::string line = peer_.read_line(left);
    if (line.starts_with(prefix)) return line;
    kept_.push_back(std::move(line));
  }
}

bool RealtimeServer::sees_within(const std::string& prefix, std::chrono::milliseconds limit) {
  try {
    // A matching line is consumed here, so a later wait_for needs another one.
    wait_for(prefix, limit);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace tq::testing
