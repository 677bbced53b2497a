#include "source_length.hpp"

#include "tq/base/runtime.hpp"

namespace tq::drived {

namespace {

std::expected<std::uint64_t, std::error_code> length_of(const std::filesystem::path& source) {
  std::error_code error;
  const auto length = std::filesystem::file_size(source, error);
  if (error) return std::unexpected(error);
  return length;
}

}  // namespace

Task<std::expected<std::uint64_t, std::error_code>> source_length(std::filesystem::path source) {
  // A named callable: g++ 12 mishandles lambda temporaries inside a co_await expression.
  auto measure = [source = std::move(source)] { return length_of(source); };
  co_return co_await base::run_blocking(std::move(measure));
}

}  // namespace tq::drived
