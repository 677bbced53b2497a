#include "tq/base/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "spawn_actions.hpp"

extern char** environ;

namespace tq::base {

namespace {

void reap(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<void, std::error_code> start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  if (int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  pid_t child = 0;
  if (int error = posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  try {
    std::thread(reap, child).detach();
  } catch (const std::system_error&) {
    // The program runs; without a thread to spare its exit stays uncollected until the core's
    // process ends, which costs a process-table entry and nothing else.
  }
  return {};
}

}  // namespace tq::base
