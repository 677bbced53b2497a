#include "scenario_process.hpp"

#include "temp_folder.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tq::testing {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  void open(int fd, const fs::path& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ScenarioOutcome run_scenario(const std::vector<std::string>& arguments,
                             const EnvironmentChanges& changes, const fs::path& scratch) {
  std::vector<std::string> argv_texts{TQ_LOGGING_SCENARIO};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  auto env_texts = child_environment(changes);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);

  auto out_path = scratch / "scenario.out";
  auto err_path = scratch / "scenario.err";
  FileActions actions;
  actions.open(0, "/dev/null", O_RDONLY);
  actions.open(1, out_path, O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(2, err_path, O_WRONLY | O_CREAT | O_TRUNC);

  pid_t child = 0;
  if (int error = posix_spawn(&child, argv[0], actions.get(), nullptr, argv.data(), envp.data())) {
    throw std::runtime_error("cannot start " + argv_texts[0] + ": " + std::strerror(error));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ScenarioOutcome outcome{.exit_code = {}, .signal = {}, .out = read_file(out_path),
                          .err = read_file(err_path)};
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace tq::testing
