#pragma once

// Running one of the front-end programs as a real process.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace handoff_testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string standard_error;
};

class RunningProgram {
 public:
  // Starts `program` with `arguments`, this process's environment with `environment` laid over
  // it, standard output discarded and standard error captured in `stderr_file`.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, std::filesystem::path stderr_file);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Waits for a program nobody waited for.
  ~RunningProgram();

  ProgramResult wait();

 private:
  pid_t child_ = -1;
  std::filesystem::path stderr_file_;
};

// Runs the program to its end (see RunningProgram).
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          const std::filesystem::path& stderr_file);

// Polls `condition` until it holds or `limit` has passed; the limit only bounds a broken test.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace handoff_testing
