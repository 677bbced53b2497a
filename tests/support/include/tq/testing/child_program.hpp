#pragma once

// Runs a program as a real child process (no shell) and collects how it ended and what it wrote.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq::testing {

// Variables to set in the child's environment on top of this process's; none removes one.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct ChildProgram {
  std::string program;                  // a path, or a name looked up in PATH
  std::vector<std::string> arguments;   // after the program's own name
  EnvironmentChanges environment = {};
  std::filesystem::path output_file = {};  // standard output; empty discards it
  std::filesystem::path error_file = {};   // standard error; empty sends it with standard output
};

struct ChildOutcome {
  std::optional<int> exit_code;  // when it exited
  std::optional<int> signal;     // when a signal ended it
  std::string out;               // what `output_file` holds afterwards
  std::string err;               // what `error_file` holds afterwards

  bool succeeded() const { return exit_code == 0; }
  // The exit code, or 128 + the signal, as a shell reports it.
  int status() const { return exit_code ? *exit_code : 128 + signal.value_or(0); }
};

// A started child; standard input is /dev/null. Throws std::runtime_error when it cannot start.
class RunningChild {
 public:
  explicit RunningChild(ChildProgram program);
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // Waits for a child nobody waited for.
  ~RunningChild();

  ChildOutcome wait();

 private:
  ChildProgram program_;
  pid_t child_ = -1;
};

// Runs the program to its end (see RunningChild).
ChildOutcome run_child(ChildProgram program);

}  // namespace tq::testing
