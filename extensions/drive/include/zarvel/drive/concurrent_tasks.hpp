#pragma once

// The extension's unstructured tasks: each operation that answers later runs on a thread of
// its own, so that a slow pull or download never holds up another. Cancelling a task only asks
// it to stop; a core call it is waiting for runs to its end.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zarvel::drive {

class ConcurrentTasks {
 public:
  ConcurrentTasks() = default;
  ConcurrentTasks(const ConcurrentTasks&) = delete;
  ConcurrentTasks& operator=(const ConcurrentTasks&) = delete;
  // Waits for every task still running, but the one it runs on.
  ~ConcurrentTasks();

  // Starts `work` at once; the answer cancels it. Any thread, also a task of this set.
  std::stop_source start(std::function<void(std::stop_token)> work);

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<bool> done;  // set by the task under mutex_ as its last step
  };

  std::mutex mutex_;
  std::vector<Task> tasks_;  // guarded by mutex_
};

}  // namespace zarvel::drive
