#pragma once

// The length of an upload's source file as it is now, from its metadata, read on the runtime's
// blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

// ApiError::Io with the system's text when the file cannot be examined, or "background task
// failed" when the pool's task itself fails. A folder has a length too: what cannot be read
// fails later, when the bytes are read.
Task<std::expected<std::uint64_t, ApiError>> source_length(std::filesystem::path source);

}  // namespace tq::api
