#pragma once

// Waiting for another process, or the runtime, to reach a point the test can observe.

#include <chrono>
#include <functional>

namespace tq::testing {

// Polls `condition` until it holds or `limit` has passed; the limit only bounds a broken test.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tq::testing
