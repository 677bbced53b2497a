#pragma once

// Request bodies too large to hold in memory, read piece by piece while they are sent, and
// the sink that takes a response body as it arrives.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tq/base/http/response.hpp"

namespace tq::base::http {

// Produces the bytes of one request body. Called on the blocking pool, one call at a time, and
// ahead of the bytes being sent: it may read files.
class BodyReader {
 public:
  virtual ~BodyReader() = default;

  // Copies up to `buffer.size()` bytes into `buffer` and answers how many; 0 at the end. An
  // error text aborts the exchange with a body failure.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
  // Starts again at the first byte, so that the body can be sent once more (a connection that
  // died under a reused request, a redirect that keeps the body). False when it cannot.
  virtual bool rewind() = 0;
};

struct StreamedBody {
  std::shared_ptr<BodyReader> reader;
  // Sent as Content-Length; none sends the body in chunks.
  std::optional<std::uint64_t> size{};
};

// One piece of a body assembled from bytes and files, such as a multipart form.
struct BodySegment {
  std::string bytes;                          // used when `file` is empty
  std::optional<std::filesystem::path> file;  // the whole file, read as the body is sent

  static BodySegment text(std::string bytes) { return BodySegment{std::move(bytes), std::nullopt}; }
  static BodySegment contents_of(std::filesystem::path file) { return BodySegment{{}, std::move(file)}; }
};

// A body made of `segments` in order, files opened only while they are read. Fails when a
// file cannot be opened or sized (its size is needed for Content-Length).
std::expected<StreamedBody, std::string> segmented_body(std::vector<BodySegment> segments);

// Takes the body of a 2xx response as it arrives, in pieces on the blocking pool, one call at a
// time: it may write files. Answering false stops the exchange with a body failure. Other
// statuses keep their body in the Response.
using ResponseSink = std::function<bool(std::string_view chunk)>;

// Sees the status and header fields of a 2xx response whose body goes to a sink, before its
// first byte, on the runtime thread; answering false refuses the body at once, as a sink would.
using ResponseHeadCheck = std::function<bool(const Response& head)>;

}  // namespace tq::base::http
