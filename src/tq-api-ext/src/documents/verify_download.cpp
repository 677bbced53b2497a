/*
 * Decides whether a finished download is whole: by its hash when one is expected, otherwise by its
 * length.
 */
#include "tq/api/documents/verify_download.hpp"

#include <string>

#include "tq/base/ascii_text.hpp"

namespace tq::api {

std::expected<void, ApiError> verify_download(std::string_view label, std::optional<std::string_view> expected_sha256,
                                              std::string_view received_sha256,
                                              std::optional<std::uint64_t> declared_length,
                                              std::uint64_t bytes_written) {
  // The hash settles the matter alone: once it matches, a differing declared length is not looked
  // at.
  if (expected_sha256) {
    if (base::equals_ignoring_ascii_case(*expected_sha256, received_sha256)) return {};
    return std::unexpected(ApiError::integrity(std::string(*expected_sha256), std::string(received_sha256)));
  }
  // With neither hash nor declared length the download passes unchecked. A declared 100 with 80
  // written fails as "80 of 100 bytes".
  if (declared_length && *declared_length != bytes_written) {
    return std::unexpected(ApiError::network("truncated download for " + std::string(label) + ": " +
                                             std::to_string(bytes_written) + " of " +
                                             std::to_string(*declared_length) + " bytes"));
  }
  return {};
}

}  // namespace tq::api
