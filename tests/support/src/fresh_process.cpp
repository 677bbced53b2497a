#include <tq/testing/fresh_process.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq::testing {
namespace {

constexpr const char* kMarker = "TQ_TEST_IN_FRESH_PROCESS";

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  return variables;
}

std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  auto variables = current_environment();
  for (const auto& [name, value] : changes) {
    if (value) variables[name] = *value;
    else variables.erase(name);
  }
  variables[kMarker] = "1";
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string current_test_filter() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
}

// The child's exit status, its output written to `output`; -1 when it could not be started.
int run_child(std::vector<std::string> arguments, std::vector<std::string> environment,
              const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  auto argv = pointers_to(arguments);
  auto envp = pointers_to(environment);
  pid_t child = 0;
  const int error = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool in_fresh_process(const EnvironmentChanges& changes) {
  if (std::getenv(kMarker) != nullptr) return true;

  const auto output = std::filesystem::temp_directory_path() /
                      ("tq-fresh-process-" + std::to_string(getpid()) + ".log");
  const int status = run_child({"fresh-process", current_test_filter()}, child_environment(changes), output);
  const std::string printed = read_all(output);
  std::filesystem::remove(output);
  // A filter that matched nothing also exits 0: the child must have passed exactly this test.
  if (status != 0 || printed.find("[  PASSED  ] 1 test.") == std::string::npos) {
    ADD_FAILURE() << "the test failed in its fresh process (status " << status << "):\n" << printed;
  }
  return false;
}

}  // namespace tq::testing
