/*
 * Wraps posix_spawnp and waitpid to start a program and wait for its end.
 */
#include "spawn.hpp"

#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace tq::base {

std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& command, SpawnActions& actions) {
  if (command.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // posix_spawnp takes non-const pointers, so argv points into this copy, which must not change
  // afterwards.
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The error number is the return value, not errno.
  if (int error = posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return child;
}

void reap(pid_t child) {
  // A signal can interrupt the wait, which is then repeated; other errors end it.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tq::base
