#include "tq/base/task_group.hpp"

#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "tq/base/log.hpp"
#include "tq/base/runtime.hpp"

namespace tq::base {

struct TaskGroup::State {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::weak_ptr<const void> owner;                                       // guarded by mutex
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> tasks;  // guarded by mutex
  std::uint64_t next_id = 0;                                             // guarded by mutex
  bool stopped = false;                                                  // guarded by mutex

  void finish(std::uint64_t id) {
    {
      std::scoped_lock lock(mutex);
      tasks.erase(id);
    }
    ended.notify_all();
  }
};

namespace {

const Logger& group_log() {
  static const Logger logger("tq_base::task_group");
  return logger;
}

bool is_cancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(detail::first_failure(error));
  } catch (const boost::system::system_error& failure) {
    return failure.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Runs the task with its owner held: the owner lives in this frame, and goes with it once the
// task has ended, whatever way it ended.
Task<void> holding([[maybe_unused]] std::shared_ptr<const void> owner, Task<void> task) {
  co_await std::move(task);
}

}  // namespace

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { stop(); }

void TaskGroup::set_owner(std::weak_ptr<const void> owner) {
  std::scoped_lock lock(state_->mutex);
  state_->owner = std::move(owner);
}

bool TaskGroup::spawn(const char* name, Task<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  std::uint64_t id = 0;
  std::shared_ptr<const void> owner;
  std::unique_lock lock(state_->mutex);
  owner = state_->owner.lock();
  if (state_->stopped || !owner) return false;
  id = state_->next_id++;
  state_->tasks.emplace(id, signal);
  auto done = [state = state_, id, name](std::exception_ptr error) {
    if (error && is_cancellation(error)) {
      group_log().debug("background task cancelled", {{"task", name}});
    } else if (error) {
      detail::log_escaped_task_failure(name, error);
    }
    state->finish(id);
  };
  // Off the runtime thread the task is spawned under the lock, so that a stop cannot emit into
  // its signal before co_spawn has connected it: co_spawn posts the start, and stop posts its
  // cancellation behind it. On the runtime thread no cancellation runs before this returns, and
  // co_spawn starts the task at once: a task that spawns another in its first step takes the
  // lock again.
  if (Runtime::instance().on_runtime_thread()) lock.unlock();
  asio::co_spawn(Runtime::instance().executor(), holding(std::move(owner), std::move(task)),
                 asio::bind_cancellation_slot(signal->slot(), std::move(done)));
  return true;
}

void TaskGroup::stop() {
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
  {
    std::scoped_lock lock(state_->mutex);
    state_->stopped = true;
    for (const auto& [id, signal] : state_->tasks) signals.push_back(signal);
  }
  if (signals.empty()) return;
  // Signals are not thread-safe: they are emitted where the tasks run.
  asio::post(Runtime::instance().executor(), [signals = std::move(signals)] {
    for (const auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
  });
}

void TaskGroup::stop_and_wait() {
  stop();
  if (Runtime::instance().on_runtime_thread()) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->tasks.empty(); });
}

std::size_t TaskGroup::running() const {
  std::scoped_lock lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace tq::base
