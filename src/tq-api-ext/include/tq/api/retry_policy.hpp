#pragma once

// How long the send loop waits before it tries a request again: the back-off after a failed
// attempt, and the server's own Retry-After.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tq/base/http/headers.hpp"

namespace tq::api {

// The durations of the send loop. The defaults are the service's; tests shorten them.
struct RetrySettings {
  // The first back-off; it doubles with each attempt up to `backoff_ceiling`. The jitter added
  // to it is below one base as well.
  std::chrono::milliseconds backoff_base{250};
  std::chrono::milliseconds backoff_ceiling{8'000};
  // The most one call may sleep in all, summed over its retries.
  std::chrono::milliseconds sleep_budget{90'000};
  // The most seconds of a Retry-After that are honoured.
  std::uint64_t retry_after_cap_secs = 30;
  // How long one second named by Retry-After lasts.
  std::chrono::milliseconds retry_after_second{1'000};
};

// The wait before attempt `attempt` + 1: min(base × 2^k, ceiling) with k = min(max(attempt − 1,
// 0), 20), plus `random_byte` × base ÷ 256 of jitter (0 to 249 ms with the defaults).
std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint8_t random_byte, const RetrySettings& settings);
// The same with a fresh uniformly random byte.
std::chrono::milliseconds backoff_delay(std::uint32_t attempt, const RetrySettings& settings);

// The whole seconds a Retry-After header asks for, at most `cap_secs` (a capped value is
// logged at DEBUG). None when the header is absent, holds a byte outside visible ASCII other
// than tab, is blank, or is not an optional "+" and decimal digits fitting 64 bits (an HTTP
// date, a fraction and a negative number are none).
std::optional<std::chrono::seconds> retry_after(const base::http::Headers& headers, std::uint64_t cap_secs = 30);

}  // namespace tq::api
