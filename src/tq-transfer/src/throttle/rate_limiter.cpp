/*
 * Limits throughput with a token bucket that may run into debt: acquire measures the time since
 * the last call, step refills and charges at once, and the caller then sleeps until the debt would
 * be repaid. Nothing here locks tokens_ or last_, so callers have to take turns.
 */
#include "tq/transfer/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tq/base/runtime.hpp"

namespace tq::transfer {

namespace {

// Rounded to the nearest nanosecond. A wait beyond what nanoseconds hold (some 292 years) is
// kept at the longest one rather than overflowing.
std::chrono::nanoseconds wait_of(double seconds) {
  const double nanoseconds = seconds * 1e9;
  if (nanoseconds >= static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max())) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(std::llround(nanoseconds));
}

}  // namespace

RateLimiter::RateLimiter(std::uint64_t bytes_per_second)
    : rate_(static_cast<double>(bytes_per_second)),
      capacity_(std::max(rate_, 1.0)),
      tokens_(capacity_),
      last_(std::chrono::steady_clock::now()) {}

std::chrono::nanoseconds RateLimiter::step(std::uint64_t bytes, double elapsed_seconds) {
  if (rate_ <= 0.0) return std::chrono::nanoseconds::zero();
  // The refill is capped before the charge, so a request larger than the bucket passes after one
  // wait. At 100 bytes per second, 250 bytes from a full bucket leave -150 tokens and a wait of
  // 1.5 seconds.
  tokens_ = std::min(tokens_ + elapsed_seconds * rate_, capacity_) - static_cast<double>(bytes);
  if (tokens_ >= 0.0) return std::chrono::nanoseconds::zero();
  return wait_of(-tokens_ / rate_);
}

Task<void> RateLimiter::acquire(std::uint64_t bytes) {
  if (rate_ <= 0.0) co_return;
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = std::max(now - last_, std::chrono::steady_clock::duration::zero());
  // Set before the sleep, so that the time slept counts as refill for the next call.
  last_ = now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
  const auto wait = step(bytes, seconds);
  if (wait > std::chrono::nanoseconds::zero()) co_await base::sleep_for(wait);
}

}  // namespace tq::transfer
