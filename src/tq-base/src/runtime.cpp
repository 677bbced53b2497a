#include "tq/base/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/thread_pool.hpp>
#include <pthread.h>

#include <thread>

#include "tq/base/log.hpp"

namespace tq::base {

namespace {
constexpr std::size_t kBlockingThreads = 4;
}

struct Runtime::State {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  asio::thread_pool blocking{kBlockingThreads};
  std::thread thread;
};

Runtime::Runtime() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([context = &state_->context] {
    pthread_setname_np(pthread_self(), "tq-runtime");
    context->run();
  });
}

Runtime::~Runtime() = default;

// Never destroyed: a task still waiting on the network at exit must neither hold the process
// open nor run against a destroyed context.
Runtime& Runtime::instance() {
  static auto* runtime = new Runtime;
  return *runtime;
}

asio::any_io_executor Runtime::executor() { return state_->context.get_executor(); }

asio::any_io_executor Runtime::blocking_executor() { return state_->blocking.get_executor(); }

bool Runtime::on_runtime_thread() const {
  return std::this_thread::get_id() == state_->thread.get_id();
}

// The lane's jobs queue on a context of its own, which the lane's thread runs until the lane
// lets it go. The thread is detached so that the lane's end never waits for it: it holds the
// context itself and leaves once the last job has handed its result back.
struct BlockingLane::State {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
};

BlockingLane::BlockingLane() : state_(std::make_shared<State>()) {
  std::thread([state = state_] {
    pthread_setname_np(pthread_self(), "tq-lane");
    state->context.run();
  }).detach();
}

BlockingLane::~BlockingLane() { state_->keep_running.reset(); }

asio::any_io_executor BlockingLane::executor() const { return state_->context.get_executor(); }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {
std::exception_ptr first_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::multiple_exceptions& failures) {
    return first_failure(failures.first_exception());
  } catch (...) {
    return error;
  }
}

void log_escaped_task_failure(const char* task, std::exception_ptr error) {
  static const Logger log("tq_base::runtime");
  try {
    std::rethrow_exception(first_failure(error));
  } catch (const std::exception& e) {
    log.error("background task failed", {{"task", task}, {"error", e.what()}});
  } catch (...) {
    log.error("background task failed", {{"task", task}, {"error", "Unknown panic!"}});
  }
}
}  // namespace detail

void spawn_task(const char* name, Task<void> task) {
  asio::co_spawn(Runtime::instance().executor(), std::move(task),
                 [name](std::exception_ptr error) {
                   if (error) detail::log_escaped_task_failure(name, error);
                 });
}

}  // namespace tq::base
