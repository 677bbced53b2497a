#pragma once

// Runs a program without a shell, for test fixtures that need command-line tools.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tq::testing {

// Runs `arguments[0]` (looked up in PATH) with `arguments`, stdin from /dev/null and stdout and
// stderr written to `output`. Fails with a description and the program's output when it could
// not be started or did not exit with status 0.
std::expected<void, std::string> run_program(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& output);

}  // namespace tq::testing
