#pragma once

// The last check of a downloaded document before it is moved into place.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tq/api/api_error.hpp"

namespace tq::api {

// With an expected SHA-256 (hex): succeeds exactly when the received digest is the same text
// ignoring ASCII letter case, else ApiError::Integrity; the length is then not consulted.
// Without one: fails with ApiError::Network "truncated download for {label}: {written} of
// {declared} bytes" when the reply declared a length that differs from the bytes written.
std::expected<void, ApiError> verify_download(std::string_view label, std::optional<std::string_view> expected_sha256,
                                              std::string_view received_sha256,
                                              std::optional<std::uint64_t> declared_length,
                                              std::uint64_t bytes_written);

}  // namespace tq::api
