#pragma once

// The file part of a quarantine upload, read in chunks while it is sent and hashed on the way,
// so that a file of any size is read once per attempt and never held whole.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/base/sha256.hpp"

namespace tq::api {

// What quarantine accepted: the SHA-256 (lower-case hex) and the number of the bytes sent.
struct Uploaded {
  std::string sha256;
  std::uint64_t size = 0;

  friend bool operator==(const Uploaded&, const Uploaded&) = default;
};

// The digest of the bytes sent so far, shared between the body stream (on the blocking pool)
// and the sender, who reads it once the post is over. Thread-safe.
class RunningDigest {
 public:
  void add(std::string_view bytes);
  // Forgets every byte added, for a body sent again from its start.
  void restart();
  std::uint64_t count() const;
  // The digest of everything added, as what quarantine accepted when that is the attempt's
  // whole length; otherwise ApiError::Io "sent {count} of {length} bytes to quarantine".
  std::expected<Uploaded, ApiError> finish(std::uint64_t length);

 private:
  mutable std::mutex mutex_;
  base::Sha256Hasher hasher_;  // guarded by mutex_
  std::uint64_t count_ = 0;    // guarded by mutex_
};

// The bytes of one source file for one posting attempt: at most the length the file had when
// the attempt opened it, in chunks of at most kChunkSize bytes. Used by one thread at a time.
class QuarantineBodyStream {
 public:
  static constexpr std::size_t kChunkSize = 256 * 1024;

  // Opens `source` and takes its current length as the attempt's length; ApiError::Io when it
  // cannot be opened or examined.
  static std::expected<QuarantineBodyStream, ApiError> open(const std::filesystem::path& source,
                                                            std::shared_ptr<RunningDigest> digest);

  QuarantineBodyStream(QuarantineBodyStream&& other) noexcept;
  QuarantineBodyStream& operator=(QuarantineBodyStream&& other) noexcept;
  QuarantineBodyStream(const QuarantineBodyStream&) = delete;
  QuarantineBodyStream& operator=(const QuarantineBodyStream&) = delete;
  ~QuarantineBodyStream();

  std::uint64_t length() const { return length_; }
  std::uint64_t sent() const { return sent_; }

  // The next chunk, already added to the digest; none once the attempt's length is sent. A file
  // that got shorter fails with ApiError::Io "the file got shorter while it was being
  // uploaded"; a read error fails with its own text.
  std::expected<std::optional<std::string>, ApiError> next_chunk();
  // Starts the attempt's bytes over at the file's first, with a fresh digest, so that the same
  // body can be sent once more; ApiError::Io when the file cannot be read from its start.
  std::expected<void, ApiError> rewind();

 private:
  QuarantineBodyStream(int descriptor, std::uint64_t length, std::shared_ptr<RunningDigest> digest)
      : descriptor_(descriptor), length_(length), digest_(std::move(digest)) {}

  int descriptor_ = -1;
  std::uint64_t length_ = 0;
  std::uint64_t sent_ = 0;
  std::shared_ptr<RunningDigest> digest_;
};

}  // namespace tq::api
