/*
 * Runs a child process to its end and reports its exit code or signal together with what it wrote
 * to its output files. Construction turns the program description into argument, environment and
 * file-action arrays, which have to live until the spawn call returns. Waiting reaps the child
 * first and then reads the files back. Destruction waits for a child that nobody has waited for,
 * so it can block.
 */
#include <tq/testing/child_program.hpp>

#include <tq/testing/temp_folder.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tq::testing {
namespace {

// A change without a value unsets the variable: the inherited entry is dropped and none is added.
// Dropping it first also keeps a changed variable from appearing twice.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged while they
// are used. The closing null marks the end of the array for posix_spawnp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  explicit FileActions(const ChildProgram& program) {
    posix_spawn_file_actions_init(&actions_);
    open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (program.output_file.empty()) open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    else open(STDOUT_FILENO, program.output_file, O_WRONLY | O_CREAT | O_TRUNC);
    // File actions run in the order they were added, so stdout already has its final target when
    // stderr is made a copy of it.
    if (program.error_file.empty()) posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    else open(STDERR_FILENO, program.error_file, O_WRONLY | O_CREAT | O_TRUNC);
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  void open(int fd, const std::filesystem::path& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600);
  }

  posix_spawn_file_actions_t actions_;
};

std::string contents_of(const std::filesystem::path& file) { return file.empty() ? "" : read_file(file); }

}  // namespace

RunningChild::RunningChild(ChildProgram program) : program_(std::move(program)) {
  std::vector<std::string> argv_texts{program_.program};
  argv_texts.insert(argv_texts.end(), program_.arguments.begin(), program_.arguments.end());
  auto environment_texts = child_environment(program_.environment);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(environment_texts);
  const FileActions actions(program_);
  if (const int error = posix_spawnp(&child_, argv[0], actions.get(), nullptr, argv.data(), envp.data())) {
    child_ = -1;
    throw std::runtime_error("cannot start " + program_.program + ": " + std::strerror(error));
  }
}

RunningChild::~RunningChild() {
  if (child_ > 0) wait();
}

ChildOutcome RunningChild::wait() {
  int status = 0;
  while (waitpid(child_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program_.program);
  }
  // Marks the child as reaped before the files are read, so the destructor does not wait again if
  // reading throws.
  child_ = -1;
  ChildOutcome outcome{.exit_code = {}, .signal = {}, .out = contents_of(program_.output_file),
                       .err = contents_of(program_.error_file)};
  // An exit with 3 sets exit_code to 3; a death by SIGKILL sets signal to 9 and leaves exit_code
  // empty.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

ChildOutcome run_child(ChildProgram program) { return RunningChild(std::move(program)).wait(); }

}  // namespace tq::testing
