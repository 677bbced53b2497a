#pragma once

// Calls into the core that never unwind into the framework's thread: a fault inside the core
// (an exception out of a synchronous method, or an asynchronous one's UnexpectedError) comes
// back as Failed with the fault's text, so that the operation answers the framework with the
// mapped error like any other failure.

#include <exception>
#include <future>
#include <type_traits>
#include <utility>

#include <tq/error.hpp>

namespace zarvel::drive {

namespace core_calls_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<tq::Result<T>> : std::true_type {};

template <class R>
using AsResult = std::conditional_t<IsResult<R>::value, R, tq::Result<R>>;

}  // namespace core_calls_detail

// Runs a synchronous core method: its Result as it is, a plain value (or none) as a success.
template <class Call>
auto core_call(Call&& call) -> core_calls_detail::AsResult<std::invoke_result_t<Call>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      std::forward<Call>(call)();
      return {};
    } else {
      return std::forward<Call>(call)();
    }
  } catch (const std::exception& fault) {
    return std::unexpected(tq::FfiError::failed(fault.what()));
  } catch (...) {
    return std::unexpected(tq::FfiError::failed("Unknown panic!"));
  }
}

// Waits for an asynchronous core method's result on the calling thread.
template <class T>
tq::Result<T> awaited(std::future<tq::Result<T>> pending) {
  return core_call([&] { return pending.get(); });
}

}  // namespace zarvel::drive
