#pragma once

// Runs the logging scenario program as a child process and collects what it left: how it ended
// and what it wrote to standard output and standard error.

#include <tq/testing/child_program.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tq::testing {

using ScenarioOutcome = ChildOutcome;

// Runs the scenario program with `arguments`, waits for it, and answers how it ended. Its output
// goes through files in `scratch`, which must exist.
ScenarioOutcome run_scenario(const std::vector<std::string>& arguments,
                             const EnvironmentChanges& changes,
                             const std::filesystem::path& scratch);

}  // namespace tq::testing
