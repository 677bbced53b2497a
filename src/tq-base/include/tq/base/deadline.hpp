#pragma once

// Racing an operation against a point in time, the Asio 1.81 way: `operation || timer`. The
// loser is cancelled. Operations raced here answer their failures as values, so that the first
// to finish wins whatever its outcome.
//
// awaitable_operators is heavy: include this header only where a race is written, never from
// another header.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "tq/base/asio.hpp"

namespace tq::base {

// Resumes at `deadline` on the awaiting coroutine's executor, at once when it has passed.
inline Task<void> wait_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// The operation's answer, or none when `deadline` came first and the operation was cancelled.
template <class T>
Task<std::optional<T>> before(std::chrono::steady_clock::time_point deadline, Task<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (std::move(operation) || wait_until(deadline));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// Whether the operation finished before `deadline`; when not, it was cancelled.
inline Task<bool> before(std::chrono::steady_clock::time_point deadline, Task<void> operation) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (std::move(operation) || wait_until(deadline));
  co_return first.index() == 0;
}

// `before`, with the deadline `timeout` from now.
template <class T>
auto within(std::chrono::steady_clock::duration timeout, Task<T> operation) {
  return before(std::chrono::steady_clock::now() + timeout, std::move(operation));
}

}  // namespace tq::base
