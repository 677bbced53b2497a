#pragma once

// Starting a program without a shell, for the child-process helpers of this library.

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace tq::base {

// Owns a posix_spawn_file_actions_t for the duration of one spawn.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts `command` (the program, looked up on PATH, then its arguments) with `actions` and
// this process's environment; answers the child's id. invalid_argument for an empty command.
std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& command, SpawnActions& actions);

// Waits for the child to end and collects its exit status.
void reap(pid_t child);

}  // namespace tq::base
