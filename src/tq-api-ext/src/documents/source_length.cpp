#include "tq/api/documents/source_length.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tq/base/runtime.hpp"

namespace tq::api {

Task<std::expected<std::uint64_t, ApiError>> source_length(std::filesystem::path source) {
  auto read_length = [source = std::move(source)]() -> std::expected<std::uint64_t, ApiError> {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) {
      return std::unexpected(ApiError::from(std::error_code(errno, std::generic_category())));
    }
    return static_cast<std::uint64_t>(status.st_size);
  };
  try {
    co_return co_await base::run_blocking(std::move(read_length));
  } catch (const std::exception&) {
    co_return std::unexpected(ApiError::io("background task failed"));
  }
}

}  // namespace tq::api
