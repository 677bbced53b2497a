#pragma once

// Background work with one owner. Each task runs on the runtime and holds its owner while it
// runs, so that what the task works on outlives it; stopping the group cancels every task at
// its next wait, so that none holds the owner for ever.

#include <memory>

#include "tq/base/asio.hpp"

namespace tq::base {

class TaskGroup {
 public:
  TaskGroup();
  // Stops the group; tasks that still run keep their owner alive until they end.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The object every task holds while it runs. Until it is set, and once it is gone, the
  // group starts nothing.
  void set_owner(std::weak_ptr<const void> owner);

  // Starts `task` on the runtime; false, with the task dropped unstarted, when the group has
  // stopped or has no live owner. An exception that ends a task is logged with its name,
  // except the cancellation the group itself asked for.
  bool spawn(const char* name, Task<void> task);

  // Cancels every task and starts no new one. Returns at once.
  void stop();
  // Stops, then, off the runtime thread, blocks until every task has ended. On the runtime
  // thread, whose tasks it would wait for, it returns at once: they end at their next wait.
  void stop_and_wait();

  // Tasks started and not yet ended.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tq::base
