#pragma once

// The length of an upload's source file as it is now, from its metadata, read on the runtime's
// blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

// ApiError::Io with the system's text when the file cannot be opened or is not a regular file,
// or "background task failed" when the pool's task itself fails. The file is opened without
// waiting, so a FIFO or a device in its place fails at once instead of holding a pool thread.
Task<std::expected<std::uint64_t, ApiError>> source_length(std::filesystem::path source);

// The Io error of an upload source that base::open_regular_file refused.
ApiError source_error(const std::error_code& error);

}  // namespace tq::api
