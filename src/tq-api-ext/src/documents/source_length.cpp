/*
 * Reads a file's size in bytes on the blocking pool, and turns file error codes into ApiError
 * values. The size is taken from the opened descriptor, so it belongs to the very file that
 * open_regular_file accepted.
 */
#include "tq/api/documents/source_length.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tq/base/files.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api {

Task<std::expected<std::uint64_t, ApiError>> source_length(std::filesystem::path source) {
  auto read_length = [source = std::move(source)]() -> std::expected<std::uint64_t, ApiError> {
    const auto fd = base::open_regular_file(source);
    if (!fd) return std::unexpected(source_error(fd.error()));
    struct stat status {};
    const int result = ::fstat(*fd, &status);
    // Saved before the close below, which may overwrite errno; the value has meaning only when
    // fstat returned nonzero.
    const std::error_code failure(errno, std::generic_category());
    ::close(*fd);
    if (result != 0) return std::unexpected(ApiError::from(failure));
    return static_cast<std::uint64_t>(status.st_size);
  };
  try {
    co_return co_await base::run_blocking(std::move(read_length));
  } catch (const std::exception&) {
    co_return std::unexpected(ApiError::io("background task failed"));
  }
}

ApiError source_error(const std::error_code& error) {
  // Compared as a portable condition, so a system code that maps to it matches too.
  if (error == std::errc::not_supported) return ApiError::io("not a regular file");
  return ApiError::from(error);
}

}  // namespace tq::api
