#pragma once

// Waiting for another process to reach a point the test can observe.

#include <chrono>
#include <functional>

namespace handoff_testing {

// Polls `condition` until it holds or `limit` has passed; the limit only bounds a broken test.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace handoff_testing
