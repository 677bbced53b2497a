/*
 * Spawns a program, redirects its output and collects its exit code and standard error. The
 * constructor returns with the child already started; wait() reaps it and only then reads the
 * error file, so the text is complete. run_program does both in one expression. The child's pid,
 * set back to -1 once reaped, tells the destructor whether a process is left to wait for.
 * wait_until is independent of this and polls a condition.
 */
#include "handoff_testing/program_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "handoff_testing/temp_folder.hpp"

extern char** environ;

namespace handoff_testing {

namespace {

// Inherited entries that are overridden are left out before the overrides go in, so such a name
// appears once: FOO=1 inherited and FOO=2 given leaves just FOO=2.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!overrides.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The
// closing null marks the end of the array for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment, std::filesystem::path stderr_file)
    : stderr_file_(std::move(stderr_file)) {
  std::vector<std::string> argv_texts{program.native()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  auto environment_texts = merged_environment(environment);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(environment_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int error = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program.native());
}

RunningProgram::~RunningProgram() {
  if (child_ > 0) wait();
}

ProgramResult RunningProgram::wait() {
  int status = 0;
  // A signal can interrupt waitpid before the child has ended, so that case tries again.
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  return {.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .standard_error = read_file(stderr_file_)};
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          const std::filesystem::path& stderr_file) {
  return RunningProgram(program, arguments, environment, stderr_file).wait();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so even a limit of zero checks it once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace handoff_testing
