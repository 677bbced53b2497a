#pragma once

// A streamed request body read on the blocking pool ahead of libcurl: the runtime thread only
// copies bytes already in memory, and the next piece is read while this one is sent. A reader
// may touch files, so it never runs on the runtime thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tq/base/http/body.hpp"

namespace tq::base::http::detail {

class BodyReadAhead {
 public:
  // What one read on the pool brought back.
  struct Landed {
    std::uint64_t generation = 0;
    std::string bytes{};
    bool at_end = false;  // the reader answered 0
    std::optional<std::string> error{};
  };

  // One read for the blocking pool: a rewind first when one is due, then up to one piece.
  struct Job {
    std::shared_ptr<BodyReader> reader;
    bool rewind = false;
    std::uint64_t generation = 0;

    Landed run() const;
  };

  explicit BodyReadAhead(std::shared_ptr<BodyReader> reader) : reader_(std::move(reader)) {}

  // libcurl's read callback: how many bytes went into `buffer`, 0 at the end of the body; none
  // while the next piece is still being read. The reader's error once the bytes before it
  // are sent.
  std::expected<std::optional<std::size_t>, std::string> copy(std::span<char> buffer);
  // Starts the body over at its first byte; what was read ahead, or is being read, is dropped.
  void rewind();
  // The read the pool should run now: none while one runs, after the end, or with enough ahead.
  std::optional<Job> next_job();
  // A read's result, on the runtime thread; one begun before a rewind is dropped.
  void land(Landed landed);
  bool busy() const { return reading_; }

 private:
  std::shared_ptr<BodyReader> reader_;
  std::deque<std::string> pieces_;  // read, not yet all copied; the front one is being copied
  std::size_t offset_ = 0;          // within the front piece
  bool reading_ = false;
  bool at_end_ = false;
  bool rewind_due_ = false;
  std::uint64_t generation_ = 0;  // counts the rewinds
  std::optional<std::string> error_;
};

}  // namespace tq::base::http::detail
