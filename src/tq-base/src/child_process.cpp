#include "tq/base/child_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "spawn.hpp"

namespace tq::base {

std::expected<void, std::error_code> start_detached(const std::vector<std::string>& command) {
  SpawnActions actions;
  if (int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  const auto child = spawn_program(command, actions);
  if (!child) return std::unexpected(child.error());
  try {
    std::thread(reap, *child).detach();
  } catch (const std::system_error&) {
    // The program runs; without a thread to spare its exit stays uncollected until the core's
    // process ends, which costs a process-table entry and nothing else.
  }
  return {};
}

}  // namespace tq::base
