#pragma once

// The frame every asynchronous exported method runs in: its body runs on the core's runtime,
// holds a reference to what it works on until its result is delivered, and a fault inside it
// reaches the host's future as tq::UnexpectedError instead of unwinding into the host.

#include <future>
#include <memory>

#include "tq/base/runtime.hpp"
#include "tq/error.hpp"

namespace tq::detail {

template <class T>
Task<Result<T>> behind_fault_barrier([[maybe_unused]] std::shared_ptr<const void> keep_alive,
                                     Task<Result<T>> body) {
  try {
    co_return co_await std::move(body);
  } catch (const std::exception& fault) {
    throw UnexpectedError(fault.what());
  } catch (...) {
    throw UnexpectedError("Unknown panic!");
  }
}

template <class T>
std::future<Result<T>> exported_call(std::shared_ptr<const void> keep_alive, Task<Result<T>> body) {
  return base::spawn_future(behind_fault_barrier(std::move(keep_alive), std::move(body)));
}

}  // namespace tq::detail
