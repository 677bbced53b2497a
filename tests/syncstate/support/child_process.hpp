#pragma once

// Real child processes for tests that need a second writer or a process killed mid-work. The
// child runs `body` in a forked copy of the test process and leaves with its answer as exit
// status, without running the parent's exit handlers.

#include <sys/types.h>

#include <functional>

namespace tq::syncstate::testing {

pid_t start_child(const std::function<int()>& body);

// Waits for the child; answers its exit status, or 128 + the signal that ended it.
int wait_child(pid_t child);

}  // namespace tq::syncstate::testing
