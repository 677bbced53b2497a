/*
 * Buffers a body in pieces between a slow reader and a consumer that must not wait. next_job hands
 * out one read at a time, run performs it without touching the shared queue, land files the result
 * and copy drains the front piece. Each job handed out must be landed, or reading_ stays set and
 * no other follows.
 */
#include "body_read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tq::base::http::detail {

namespace {

// Large enough that the pool is asked rarely, small enough that two pieces ahead cost little.
constexpr std::size_t kPieceSize = 256 * 1024;
constexpr std::size_t kPiecesAhead = 2;

}  // namespace

BodyReadAhead::Landed BodyReadAhead::Job::run() const {
  Landed landed{.generation = generation};
  try {
    if (rewind && !reader->rewind()) {
      landed.error = "the body cannot be sent again";
      return landed;
    }
    landed.bytes.resize(kPieceSize);
    std::size_t filled = 0;
    while (filled < kPieceSize) {
      auto read = reader->read({landed.bytes.data() + filled, kPieceSize - filled});
      if (!read) {
        // Bytes read before this error stay in the piece, and copy hands them out before reporting
        // it.
        landed.error = std::move(read.error());
        break;
      }
      if (*read == 0) {
        landed.at_end = true;
        break;
      }
      filled += *read;
    }
    landed.bytes.resize(filled);
  } catch (const std::exception& error) {
    landed.error = error.what();
  }
  return landed;
}

std::expected<std::optional<std::size_t>, std::string> BodyReadAhead::copy(std::span<char> buffer) {
  if (pieces_.empty()) {
    if (error_) return std::unexpected(*error_);
    if (at_end_) return std::size_t{0};
    // Nothing is buffered yet, which differs from 0, the end of the body.
    return std::nullopt;
  }
  const auto& piece = pieces_.front();
  const auto count = std::min(buffer.size(), piece.size() - offset_);
  std::memcpy(buffer.data(), piece.data() + offset_, count);
  offset_ += count;
  if (offset_ == piece.size()) {
    pieces_.pop_front();
    offset_ = 0;
  }
  return count;
}

void BodyReadAhead::rewind() {
  // reading_ is left alone: a job still running must land before another starts, so two jobs never
  // use the reader at once.
  ++generation_;
  pieces_.clear();
  offset_ = 0;
  at_end_ = false;
  error_.reset();
  rewind_due_ = true;
}

std::optional<BodyReadAhead::Job> BodyReadAhead::next_job() {
  if (reading_ || at_end_ || error_ || pieces_.size() >= kPiecesAhead) return std::nullopt;
  reading_ = true;
  return Job{.reader = reader_, .rewind = std::exchange(rewind_due_, false), .generation = generation_};
}

void BodyReadAhead::land(Landed landed) {
  // Cleared even for an outdated result, or no new read could begin after a rewind.
  reading_ = false;
  if (landed.generation != generation_) return;
  if (!landed.bytes.empty()) pieces_.push_back(std::move(landed.bytes));
  at_end_ = landed.at_end;
  error_ = std::move(landed.error);
}

}  // namespace tq::base::http::detail
