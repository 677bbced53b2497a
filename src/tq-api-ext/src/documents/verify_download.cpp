#include "tq/api/documents/verify_download.hpp"

#include <algorithm>
#include <string>

#include "../ascii_case.hpp"

namespace tq::api {

namespace {

bool same_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

}  // namespace

std::expected<void, ApiError> verify_download(std::string_view label, std::optional<std::string_view> expected_sha256,
                                              std::string_view received_sha256,
                                              std::optional<std::uint64_t> declared_length,
                                              std::uint64_t bytes_written) {
  if (expected_sha256) {
    if (same_ignoring_ascii_case(*expected_sha256, received_sha256)) return {};
    return std::unexpected(ApiError::integrity(std::string(*expected_sha256), std::string(received_sha256)));
  }
  if (declared_length && *declared_length != bytes_written) {
    return std::unexpected(ApiError::network("truncated download for " + std::string(label) + ": " +
                                             std::to_string(bytes_written) + " of " +
                                             std::to_string(*declared_length) + " bytes"));
  }
  return {};
}

}  // namespace tq::api
