#pragma once

// The frame every asynchronous exported method runs in: its body runs on the core's runtime,
// holds a reference to what it works on until its result is delivered, and a fault inside it
// reaches the host's future as tq::UnexpectedError instead of unwinding into the host.

#include <expected>
#include <future>
#include <memory>
#include <type_traits>

#include "ffi_error_from.hpp"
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

// Awaits one of the core's operations and hands its value, converted for the host, or its
// error as an FfiError.
template <class T, class Convert>
Task<Result<std::invoke_result_t<Convert&, T>>> converted(Task<std::expected<T, api::ApiError>> operation,
                                                          Convert convert) {
  auto result = co_await std::move(operation);
  if (!result) co_return std::unexpected(ffi_error_from(std::move(result.error())));
  co_return convert(std::move(*result));
}

template <class T>
Task<Result<T>> converted(Task<std::expected<T, api::ApiError>> operation) {
  auto result = co_await std::move(operation);
  if (!result) co_return std::unexpected(ffi_error_from(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    co_return Result<void>{};
  } else {
    co_return std::move(*result);
  }
}

}  // namespace tq::detail
