// The extension's task set: it waits for its tasks when it goes, also when the last holder of
// the set is a task's own work.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>

#include "zarvel/drive/concurrent_tasks.hpp"

namespace zarvel::drive {
namespace {

// A task's work that holds the set. Its members go in the reverse order of their declaration:
// the holder of the set first, then `released`, whose deleter says so.
struct HoldingWork {
  std::shared_ptr<void> released;
  std::shared_ptr<ConcurrentTasks> holder;
  std::shared_future<void> may_end;

  void operator()(std::stop_token) const { may_end.wait(); }
};

TEST(ConcurrentTasksTest, TheSetGoesWhenItsLastHolderIsATasksOwnWork) {
  std::promise<void> set_gone;
  auto gone = set_gone.get_future();
  std::promise<void> others_let_go;
  auto tasks = std::make_shared<ConcurrentTasks>();
  tasks->start(HoldingWork{.released = std::shared_ptr<void>(nullptr, [&set_gone](void*) { set_gone.set_value(); }),
                           .holder = tasks,
                           .may_end = others_let_go.get_future().share()});

  tasks.reset();
  others_let_go.set_value();

  EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace zarvel::drive
