#pragma once

// Runs the current test again in a new process of its test executable, for behaviour fixed
// once per process: settings read on first use, handles created once.
//
//   TEST(Suite, Name) {
//     if (!tq::testing::in_fresh_process({{"SOME_SETTING", "value"}})) return;
//     ... the test's body, run in the new process only ...
//   }

#include <tq/testing/child_program.hpp>

namespace tq::testing {

// In the test's own process: runs the current test in a new process whose environment is this
// one's with `changes` applied, reports that run's failure here together with its output, and
// answers false, so that the caller returns. In the new process: answers true, and the caller
// goes on with the test's body. Call it first in a test, before any thread is started.
bool in_fresh_process(const EnvironmentChanges& changes);

}  // namespace tq::testing
