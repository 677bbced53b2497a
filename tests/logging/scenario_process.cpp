/*
 * Fills in the program path, set at build time through TQ_LOGGING_SCENARIO, and fixed output
 * names, so runs that overlap need separate scratch folders.
 */
#include "scenario_process.hpp"

namespace tq::testing {

ScenarioOutcome run_scenario(const std::vector<std::string>& arguments,
                             const EnvironmentChanges& changes, const std::filesystem::path& scratch) {
  return run_child({.program = TQ_LOGGING_SCENARIO,
                    .arguments = arguments,
                    .environment = changes,
                    .output_file = scratch / "scenario.out",
                    .error_file = scratch / "scenario.err"});
}

}  // namespace tq::testing
