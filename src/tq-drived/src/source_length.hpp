#pragma once

// The length of an upload's source file as it is now, read on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "tq/base/asio.hpp"

namespace tq::drived {

// The operating system's error when the file cannot be examined or is not a regular file.
Task<std::expected<std::uint64_t, std::error_code>> source_length(std::filesystem::path source);

}  // namespace tq::drived
