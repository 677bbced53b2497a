/*
 * Starts a program directly with posix_spawnp, waits for it to end and turns the outcome into
 * success or an error text that includes what the program wrote. SpawnActions holds the
 * redirections that the child applies before the program runs, and must live until the spawn call
 * returns.
 */
#include "run_program.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq::testing {
namespace {

std::string read_all(const std::filesystem::path& file) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const std::vector<std::string>& arguments, const std::string& outcome,
                     const std::filesystem::path& output) {
  return arguments.front() + " " + outcome + ":\n" + read_all(output);
}

class SpawnActions {
 public:
  explicit SpawnActions(const std::filesystem::path& output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of stdout: both streams then share one open file and offset, so
    // their output does not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would destroy the same actions twice.
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::expected<void, std::string> run_program(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& output) {
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must not be empty, since its first element names the
  // program. The const_cast serves the C signature; posix_spawnp does not change the strings.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const SpawnActions actions(output);
  pid_t child = 0;
  // The error comes back as the return value, not through errno.
  if (const int error = posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ)) {
    return std::unexpected(arguments.front() + " could not be started: " + std::strerror(error));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal may interrupt the wait; giving up then would leave the child unreaped.
    if (errno != EINTR) return std::unexpected(describe(arguments, "could not be waited for", output));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: on Linux, exit code 1 shows as 256.
    return std::unexpected(describe(arguments, "failed (status " + std::to_string(status) + ")", output));
  }
  return {};
}

}  // namespace tq::testing
