#pragma once

// How long a failed send or deletion waits before it is tried again: the first wait after the
// first failure, each further wait twice the one before, up to 64 times the first.

#include <algorithm>
#include <chrono>

namespace tq::platform::file_provider::fuse {

// Counts the failure in `attempts`; the wait before the next attempt.
inline std::chrono::milliseconds wait_after_failure(std::chrono::milliseconds first, unsigned& attempts) {
  constexpr unsigned longest_doubling = 6;
  const auto doublings = std::min(attempts++, longest_doubling);
  return first * (1u << doublings);
}

}  // namespace tq::platform::file_provider::fuse
