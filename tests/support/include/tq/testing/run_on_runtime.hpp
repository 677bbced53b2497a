#pragma once

// Runs a coroutine on the core's runtime and blocks the test's thread until it is done, for
// tests that call asynchronous code from plain test bodies.

#include "tq/base/runtime.hpp"

namespace tq::testing {

template <class T>
T run_on_runtime(Task<T> task) {
  return base::spawn_future(std::move(task)).get();
}

}  // namespace tq::testing
