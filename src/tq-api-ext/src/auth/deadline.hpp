#pragma once

// Racing an operation against a point in time, the Asio 1.81 way: `operation || timer`. The
// loser is cancelled. Operations raced here answer their failures as values, so that the first
// to finish wins whatever its outcome.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "tq/base/asio.hpp"

namespace tq::api::detail {

inline Task<void> wait_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// The operation's answer, or none when `deadline` came first.
template <class T>
Task<std::optional<T>> before(std::chrono::steady_clock::time_point deadline, Task<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (std::move(operation) || wait_until(deadline));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace tq::api::detail
