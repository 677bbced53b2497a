#pragma once

// Child processes of the core, started without a shell, so that no argument is ever read as
// shell syntax.

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace tq::base {

// Starts the program `command[0]`, looked up on PATH, with `command` as its arguments, standard
// input from /dev/null and the core's own standard output and error, and does not wait for it.
// A thread of its own collects the exit, so that no zombie stays behind; how the program fares
// is not looked at. Fails when the program cannot be started (not found, not executable, no
// resources left) or `command` is empty. Any thread.
std::expected<void, std::error_code> start_detached(const std::vector<std::string>& command);

}  // namespace tq::base
