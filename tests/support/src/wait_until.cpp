/*
 * Polls a condition with pauses of ten milliseconds until it holds or the limit has passed; even a
 * zero limit checks it once.
 */
#include "tq/testing/wait_until.hpp"

#include <thread>

namespace tq::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tq::testing
