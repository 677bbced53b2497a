#pragma once

// The SHA-256 and length of an upload's source file as it is now, read on the runtime's
// blocking pool: what quarantine would accept of it.

#include <expected>
#include <filesystem>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/quarantine_body.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

// The errors of QuarantineBodyStream, or "background task failed" when the pool's task fails.
Task<std::expected<Uploaded, ApiError>> source_digest(std::filesystem::path source);

}  // namespace tq::api
