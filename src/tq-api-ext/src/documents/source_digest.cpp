#include "tq/api/documents/source_digest.hpp"

#include <memory>

#include "tq/base/runtime.hpp"

namespace tq::api {

Task<std::expected<Uploaded, ApiError>> source_digest(std::filesystem::path source) {
  // Read as a body is sent, so that the digest is the one an upload of the file would carry.
  auto read_digest = [source = std::move(source)]() -> std::expected<Uploaded, ApiError> {
    auto digest = std::make_shared<RunningDigest>();
    auto body = QuarantineBodyStream::open(source, digest);
    if (!body) return std::unexpected(std::move(body.error()));
    for (;;) {
      auto chunk = body->next_chunk();
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      if (!*chunk) return digest->finish(body->length());
    }
  };
  try {
    co_return co_await base::run_blocking(std::move(read_digest));
  } catch (const std::exception&) {
    co_return std::unexpected(ApiError::io("background task failed"));
  }
}

}  // namespace tq::api
