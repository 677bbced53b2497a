#pragma once

// The process-wide asynchronous runtime: one dedicated thread drives an io_context on which
// every coroutine of the core runs, and a small thread pool takes blocking work (file locks,
// keychain, file copies) so that the runtime thread never waits on it.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "tq/base/asio.hpp"

namespace tq::base {

class Runtime {
 public:
  // Created on first use; lives until the process ends.
  static Runtime& instance();

  asio::any_io_executor executor();
  asio::any_io_executor blocking_executor();
  bool on_runtime_thread() const;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  ~Runtime();
  struct State;
  std::unique_ptr<State> state_;
};

// Waits without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {
// What ended a task. A combined wait `a || b` whose halves both failed throws asio's wrapper
// around the failure that came first; this is that failure, so that a stop which cancelled both
// halves reads as a cancellation, and a fault that came before it is logged as itself.
std::exception_ptr first_failure(std::exception_ptr error);
void log_escaped_task_failure(const char* task, std::exception_ptr error);

template <class T>
struct BlockingResult {
  using type = T;
};
template <>
struct BlockingResult<void> {
  using type = std::monostate;
};
}  // namespace detail

namespace detail {
// Runs `work` through `target` and resumes the awaiting coroutine on its own executor. An
// exception thrown by `work` is rethrown in the coroutine.
template <class F>
auto run_blocking_on(asio::any_io_executor target, F work) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Value = typename BlockingResult<R>::type;
  auto initiate = [target, work = std::move(work)](auto handler) mutable {
    auto work_guard = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(target, [work = std::move(work), handler = std::move(handler),
                        work_guard = std::move(work_guard)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          value.emplace();
        } else {
          value.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = work_guard.get_executor();
      asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, value ? std::move(*value) : Value{});
      });
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Value)>(
        std::move(initiate), asio::use_awaitable);
  } else {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, Value)>(std::move(initiate),
                                                                            asio::use_awaitable);
  }
}
}  // namespace detail

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor.
// An exception thrown by `work` is rethrown in the coroutine.
template <class F>
auto run_blocking(F work) -> Task<std::invoke_result_t<F&>> {
  return detail::run_blocking_on(Runtime::instance().blocking_executor(), std::move(work));
}

// A thread of its own for a series of blocking jobs that run one after another: each job finds
// the caches the one before it warmed, which a job handed to whichever thread of the pool is
// free does not. It stands apart from the blocking pool, so that lanes kept for long series
// (a sync pass's, network waits included), however many at once, never leave the pool's jobs
// waiting. The thread ends when the lane is destroyed and its last job has ended. Any thread
// may make or destroy a lane.
class BlockingLane {
 public:
  BlockingLane();
  ~BlockingLane();
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // run_blocking on the lane's thread, after the jobs given before.
  template <class F>
  auto run(F work) -> Task<std::invoke_result_t<F&>> {
    return detail::run_blocking_on(executor(), std::move(work));
  }

 private:
  asio::any_io_executor executor() const;

  struct State;
  std::shared_ptr<State> state_;
};

// Starts a background task on the runtime. An exception that escapes it is logged as an
// ERROR with the task's name; it never disappears silently.
void spawn_task(const char* name, Task<void> task);

namespace detail {
template <class T>
Task<void> fulfil(std::shared_ptr<std::promise<T>> promise, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    promise->set_value();
  } else {
    promise->set_value(co_await std::move(task));
  }
}
}  // namespace detail

// Starts `task` on the runtime and hands its value, or the exception that escaped it, to the
// returned future.
template <class T>
std::future<T> spawn_future(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(Runtime::instance().executor(), detail::fulfil(promise, std::move(task)),
                 [promise](std::exception_ptr error) {
                   if (error) promise->set_exception(error);
                 });
  return future;
}

}  // namespace tq::base
