#include <tq/testing/oidc_provider.hpp>
#include <tq/testing/test_ca.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tq::testing {
namespace {

const std::filesystem::path kPeersFolder = TQ_PEERS_DIR;

struct Ends {
  int read = -1;
  int write = -1;
};

// Both ends close on exec: only the provider gets its ends, through the spawn's dup2.
Ends make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {ends[0], ends[1]};
}

// The command channel is a socket so that writing to a provider that has exited fails with
// EPIPE instead of killing the test with SIGPIPE.
Ends make_command_channel() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  return {ends[0], ends[1]};
}

std::vector<std::string> provider_arguments(const OidcProviderOptions& options) {
  const auto& ca = TestCa::instance();
  std::vector<std::string> arguments = {
      "node", (kPeersFolder / "oidc" / "provider.mjs").string(),
      "--cert", ca.server_certificate().string(),
      "--key", ca.server_key().string(),
      "--client-id", options.client_id,
      "--host", options.host,
      "--issuer", options.issuer_path.empty() ? "/" : options.issuer_path,
      "--access-ttl", std::to_string(options.access_token_ttl.count()),
      "--refresh-ttl", std::to_string(options.refresh_token_ttl.count()),
      "--subject", options.subject,
      "--name", options.name,
      "--email", options.email,
  };
  if (options.legacy_layout) arguments.emplace_back("--legacy");
  return arguments;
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

}  // namespace

OidcProvider::OidcProvider(OidcProviderOptions options) : options_(std::move(options)) {
  if (!std::filesystem::exists(kPeersFolder / "node_modules" / "oidc-provider")) {
    throw std::runtime_error("oidc-provider is not installed in " + kPeersFolder.string() + ": run scripts/setup");
  }
  const Ends stdin_pipe = make_command_channel();
  const Ends stdout_pipe = make_pipe();
  try {
    pid_ = spawn(provider_arguments(options_), stdin_pipe, stdout_pipe);
  } catch (...) {
    for (int end : {stdin_pipe.read, stdin_pipe.write, stdout_pipe.read, stdout_pipe.write}) close(end);
    throw;
  }
  close(stdin_pipe.read);
  close(stdout_pipe.write);
  commands_ = stdin_pipe.write;
  replies_ = stdout_pipe.read;
  try {
    for (std::string line = read_line();; line = read_line()) {
      if (line.starts_with("port ")) {
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        break;
      }
    }
  } catch (...) {
    stop();
    throw;
  }
}

OidcProvider::~OidcProvider() { stop(); }

void OidcProvider::stop() {
  // The provider exits when its stdin closes; the signal is for one that does not listen.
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

std::string OidcProvider::issuer() const {
  return "https://" + options_.host + ":" + std::to_string(port_) + options_.issuer_path;
}

std::string OidcProvider::authorization_endpoint() const {
  return issuer() + (options_.legacy_layout ? "/auth" : "/oidc/authorize");
}

std::string OidcProvider::token_endpoint() const {
  return issuer() + (options_.legacy_layout ? "/token" : "/oidc/token");
}

void OidcProvider::hold_next_token_request() {
  send("hold");
  wait_for_line("armed");
}

void OidcProvider::wait_for_held_token_request() { wait_for_line("held"); }

void OidcProvider::release_token_request() { send("release"); }

void OidcProvider::send(const std::string& command) {
  const std::string line = command + "\n";
  if (::send(commands_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("the OIDC provider no longer takes commands");
  }
}

void OidcProvider::wait_for_line(const std::string& expected) {
  while (read_line() != expected) {
  }
}

std::string OidcProvider::read_line() {
  for (;;) {
    if (const auto end = unread_.find('\n'); end != std::string::npos) {
      std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      return line;
    }
    char buffer[512];
    const ssize_t count = read(replies_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("the OIDC provider exited (its output is on stderr)");
    unread_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::filesystem::path test_browser_folder() { return kPeersFolder / "browser" / "bin"; }

void use_test_browser() {
  const char* path = std::getenv("PATH");
  const std::string value = test_browser_folder().string() + (path != nullptr ? std::string(":") + path : "");
  setenv("PATH", value.c_str(), 1);
}

}  // namespace tq::testing
