#pragma once

// Runs the logging scenario program as a child process (no shell) and collects what it left:
// how it ended and what it wrote to standard output and standard error.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq::testing {

struct ScenarioOutcome {
  std::optional<int> exit_code;  // when it exited
  std::optional<int> signal;     // when a signal ended it
  std::string out;
  std::string err;
};

// Variables to set in the child's environment on top of this process's; none removes one.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs the scenario program with `arguments`, waits for it, and answers how it ended. Its output
// goes through files in `scratch`, which must exist.
ScenarioOutcome run_scenario(const std::vector<std::string>& arguments,
                             const EnvironmentChanges& changes,
                             const std::filesystem::path& scratch);

}  // namespace tq::testing
