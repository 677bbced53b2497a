/*
 * Reads a file in chunks and hashes the same bytes as they are handed out, so the digest describes
 * what was read for sending, not a separate pass over the file. open() fixes the length,
 * next_chunk() reads up to it and feeds the shared RunningDigest, and rewind() sets file position
 * and digest back together. Once the stream has run out, finish() gives the digest if the count
 * matches the length.
 */
#include "tq/api/documents/quarantine_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "tq/api/documents/source_length.hpp"
#include "tq/base/files.hpp"

namespace tq::api {

namespace {

// Must be called right after the failing call, before anything else can change errno.
ApiError last_os_error() { return ApiError::from(std::error_code(errno, std::generic_category())); }

// One read(2), repeated only when a signal interrupted it before any byte arrived.
ssize_t read_once(int descriptor, char* buffer, std::size_t size) {
  ssize_t count = 0;
  do {
    count = ::read(descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace

// One lock covers both hasher and count, so no other thread sees one updated without the other.
void RunningDigest::add(std::string_view bytes) {
  std::scoped_lock lock(mutex_);
  hasher_.update(bytes);
  count_ += bytes.size();
}

void RunningDigest::restart() {
  std::scoped_lock lock(mutex_);
  hasher_ = base::Sha256Hasher();
  count_ = 0;
}

std::uint64_t RunningDigest::count() const {
  std::scoped_lock lock(mutex_);
  return count_;
}

// Refuses a partial body: with 900 bytes counted and a length of 1000 it answers an error, not the
// hash of a fragment.
std::expected<Uploaded, ApiError> RunningDigest::finish(std::uint64_t length) {
  std::scoped_lock lock(mutex_);
  if (count_ != length) {
    return std::unexpected(ApiError::io("sent " + std::to_string(count_) + " of " + std::to_string(length) +
                                        " bytes to quarantine"));
  }
  return Uploaded{hasher_.finish_hex(), count_};
}

std::expected<QuarantineBodyStream, ApiError> QuarantineBodyStream::open(const std::filesystem::path& source,
                                                                        std::shared_ptr<RunningDigest> digest) {
  const auto opened = base::open_regular_file(source);
  if (!opened) return std::unexpected(source_error(opened.error()));
  const int descriptor = *opened;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    // Taken before close(), which may overwrite errno.
    auto error = last_os_error();
    ::close(descriptor);
    return std::unexpected(std::move(error));
  }
  return QuarantineBodyStream(descriptor, static_cast<std::uint64_t>(status.st_size), std::move(digest));
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
QuarantineBodyStream::QuarantineBodyStream(QuarantineBodyStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      length_(other.length_),
      sent_(other.sent_),
      digest_(std::move(other.digest_)) {}

QuarantineBodyStream& QuarantineBodyStream::operator=(QuarantineBodyStream&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    length_ = other.length_;
    sent_ = other.sent_;
    digest_ = std::move(other.digest_);
  }
  return *this;
}

QuarantineBodyStream::~QuarantineBodyStream() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<std::optional<std::string>, ApiError> QuarantineBodyStream::next_chunk() {
  // The empty optional marks the end; an empty file gets there at once. Bytes appended after
  // open() are never read, which keeps the body at its first length.
  if (sent_ >= length_) return std::nullopt;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - sent_, kChunkSize));
  std::string chunk(size, '\0');
  const ssize_t count = read_once(descriptor_, chunk.data(), size);
  if (count < 0) return std::unexpected(last_os_error());
  if (count == 0) return std::unexpected(ApiError::io("the file got shorter while it was being uploaded"));
  // read() may return less than asked; trimming keeps the padding zeros out of the body, the
  // digest and sent_.
  chunk.resize(static_cast<std::size_t>(count));
  digest_->add(chunk);
  sent_ += chunk.size();
  return chunk;
}

std::expected<void, ApiError> QuarantineBodyStream::rewind() {
  // Seeks first: if that fails, sent_ and the digest still match the old position.
  if (::lseek(descriptor_, 0, SEEK_SET) != 0) return std::unexpected(last_os_error());
  sent_ = 0;
  digest_->restart();
  return {};
}

}  // namespace tq::api
