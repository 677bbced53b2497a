/*
 * Runs listener calls one after another on a detached thread and resumes each waiting coroutine on
 * its own executor. A delivery queues a closure under the mutex; the thread takes it out, runs it
 * unlocked, and the closure posts the coroutine's handler back. The thread and the object share
 * the state, so the thread may outlive the object.
 */
#include "realtime/delivery_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "realtime/realtime_log.hpp"
#include "tq/drived/realtime.hpp"

namespace tq::drived {

struct DeliveryThread::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> calls;  // guarded by mutex
  bool closed = false;                                 // guarded by mutex

  void run() {
    for (;;) {
      std::move_only_function<void()> call;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return closed || !calls.empty(); });
        // Tests the queue and not `closed`, so calls queued before the close still run before the
        // thread ends.
        if (calls.empty()) return;
        call = std::move(calls.front());
        calls.pop_front();
      }
      // Runs with the mutex free, so a slow listener blocks neither a new delivery nor the
      // destructor.
      call();
    }
  }
};

namespace {

// Lets no exception out: one escaping here would terminate the process from the thread's top
// function, and the waiting coroutine would not be resumed.
void call_listener(EventSink& listener, std::string json) {
  try {
    listener.on_event(std::move(json));
  } catch (const std::exception& failure) {
    realtime_log().error("realtime: the event listener failed", {{"error", failure.what()}});
  } catch (...) {
    realtime_log().error("realtime: the event listener failed");
  }
}

}  // namespace

DeliveryThread::DeliveryThread(std::shared_ptr<EventSink> listener)
    : state_(std::make_shared<State>()), listener_(std::move(listener)) {
  // Captures the shared state and not `this`, which may be gone while a call is still running.
  std::thread([state = state_] { state->run(); }).detach();
}

DeliveryThread::~DeliveryThread() {
  {
    std::scoped_lock lock(state_->mutex);
    state_->closed = true;
  }
  state_->wake.notify_all();
}

Task<void> DeliveryThread::deliver(std::string json) {
  auto initiate = [state = state_, listener = listener_, json = std::move(json)](auto handler) mutable {
    // Keeps the coroutine's executor from running out of work while the handler is held only by
    // this queue.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto call = [listener = std::move(listener), json = std::move(json), handler = std::move(handler),
                 work = std::move(work)]() mutable {
      call_listener(*listener, std::move(json));
      auto executor = work.get_executor();
      // Posted rather than invoked, so the coroutine goes on with its own executor and not on the
      // listener's thread.
      asio::post(executor, std::move(handler));
    };
    {
      std::scoped_lock lock(state->mutex);
      state->calls.push_back(std::move(call));
    }
    state->wake.notify_one();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

}  // namespace tq::drived
