#include <tq/testing/node_peer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tq::testing {
namespace {

struct Ends {
  int read = -1;
  int write = -1;
};

// Both ends close on exec: only the peer gets its ends, through the spawn's dup2.
Ends make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {ends[0], ends[1]};
}

// The command channel is a socket so that writing to a peer that has exited fails with EPIPE
// instead of killing the test with SIGPIPE.
Ends make_command_channel() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  return {ends[0], ends[1]};
}

pid_t spawn(std::vector<std::string> arguments, const Ends& stdin_pipe, const Ends& stdout_pipe) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_pipe.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_pipe.write, STDOUT_FILENO);
  pid_t child = -1;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(std::string("cannot start node: ") + std::strerror(error));
  return child;
}

int milliseconds_for_poll(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

std::filesystem::path peers_folder() { return TQ_PEERS_DIR; }

NodePeer::NodePeer(const std::string& package, const std::filesystem::path& script,
                   std::vector<std::string> arguments) {
  if (!std::filesystem::exists(peers_folder() / "node_modules" / package)) {
    throw std::runtime_error(package + " is not installed in " + peers_folder().string() + ": run scripts/setup");
  }
  arguments.insert(arguments.begin(), {"node", (peers_folder() / script).string()});
  const Ends stdin_pipe = make_command_channel();
  const Ends stdout_pipe = make_pipe();
  try {
    pid_ = spawn(std::move(arguments), stdin_pipe, stdout_pipe);
  } catch (...) {
    for (int end : {stdin_pipe.read, stdin_pipe.write, stdout_pipe.read, stdout_pipe.write}) close(end);
    throw;
  }
  close(stdin_pipe.read);
  close(stdout_pipe.write);
  commands_ = stdin_pipe.write;
  replies_ = stdout_pipe.read;
}

NodePeer::~NodePeer() { stop(); }

void NodePeer::stop() {
  if (commands_ >= 0) close(commands_);
  if (replies_ >= 0) close(replies_);
  commands_ = replies_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

void NodePeer::send(const std::string& command) {
  const std::string line = command + "\n";
  if (::send(commands_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("the Node.js peer no longer takes commands");
  }
}

std::string NodePeer::wait_for_line(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = limit == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                                  : std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = deadline == std::chrono::steady_clock::time_point::max()
                          ? std::chrono::milliseconds::max()
                          : std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
    std::string line = read_line(std::max(left, std::chrono::milliseconds(0)));
    if (line.starts_with(prefix)) return line;
  }
}

std::string NodePeer::read_line(std::chrono::milliseconds limit) {
  const bool bounded = limit != std::chrono::milliseconds::max();
  const auto deadline = bounded ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point{};
  for (;;) {
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    if (bounded) {
      pollfd ready{.fd = replies_, .events = POLLIN, .revents = 0};
      const int waited = poll(&ready, 1, milliseconds_for_poll(deadline));
      if (waited < 0 && errno == EINTR) continue;
      if (waited == 0 && std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("the Node.js peer said nothing more within the limit");
      }
      if (waited == 0) continue;
    }
    char buffer[512];
    const ssize_t count = read(replies_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("the Node.js peer exited (its output is on stderr)");
    unread_.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace tq::testing
