#pragma once

// Short external commands whose standard output the core reads, started without a shell so
// that no argument is ever read as shell syntax.

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace tq::base {

// Runs the program `command[0]`, looked up on PATH, with `command` as its arguments, standard
// input and standard error on /dev/null, and answers the bytes it wrote to standard output
// once it has exited; its exit status is not looked at. Fails when the program cannot be
// started (not found, not executable, no resources left) or `command` is empty. Blocks the
// calling thread until the program ends.
std::expected<std::string, std::error_code> command_output(const std::vector<std::string>& command);

}  // namespace tq::base
