#pragma once

// Paces upload bytes with a token bucket: it refills at `rate` bytes per second up to one
// second's worth. A transfer larger than what the bucket holds still goes, after a wait, and
// its debt carries into the next one. A rate of 0 paces nothing.
//
// Not thread-safe: its owner keeps it behind an asynchronous mutex and holds that across
// `acquire`, so that concurrent uploads take their turns.

#include <chrono>
#include <cstdint>

#include "tq/base/asio.hpp"

namespace tq::transfer {

class RateLimiter {
 public:
  // A full bucket; the last refill is now.
  explicit RateLimiter(std::uint64_t bytes_per_second);

  double rate() const { return rate_; }
  double capacity() const { return capacity_; }
  // May be below zero: a debt the next transfers pay off.
  double tokens() const { return tokens_; }

  // Refills for `elapsed_seconds`, takes `bytes` and answers how long the caller must wait
  // before sending them (zero: at once). Leaves the last-refill instant alone.
  std::chrono::nanoseconds step(std::uint64_t bytes, double elapsed_seconds);

  // Refills for the time since the last refill, takes `bytes` and waits as `step` says. Runs
  // on the awaiting coroutine's executor; returns at once when the rate is 0.
  Task<void> acquire(std::uint64_t bytes);

 private:
  double rate_;
  double capacity_;
  double tokens_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tq::transfer
