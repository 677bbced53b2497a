#include "zarvel/drive/concurrent_tasks.hpp"

#include <algorithm>

namespace zarvel::drive {

ConcurrentTasks::~ConcurrentTasks() {
  std::vector<Task> running;
  {
    std::scoped_lock lock(mutex_);
    running = std::move(tasks_);
  }
  // Tasks run to their end as they would in a process that goes on. The last holder of the
  // set may be what a task's own work held (an observer that owned an enumerator): that task
  // ends by itself once this returns, and cannot wait for itself.
  for (auto& task : running) {
    if (task.thread.get_id() == std::this_thread::get_id()) {
      task.thread.detach();
    } else {
      task.thread.join();
    }
  }
}

std::stop_source ConcurrentTasks::start(std::function<void(std::stop_token)> work) {
  std::scoped_lock lock(mutex_);
  // Finished tasks are joined here, so that the set holds only what still runs.
  std::erase_if(tasks_, [](Task& task) {
    if (!*task.done) return false;
    task.thread.join();
    return true;
  });
  auto done = std::make_shared<bool>(false);
  std::jthread thread([this, done, work = std::move(work)](std::stop_token stop) {
    work(stop);
    std::scoped_lock finished(mutex_);
    *done = true;
  });
  auto stop = thread.get_stop_source();
  tasks_.push_back({std::move(thread), std::move(done)});
  return stop;
}

}  // namespace zarvel::drive
