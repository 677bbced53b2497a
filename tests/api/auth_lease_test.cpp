// The refresh lease: the process gate, the lock file and TQ_REFRESH_LOCK_PATH.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fresh_process.hpp>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "auth_testing.hpp"
#include "tq/api/auth/refresh_lease.hpp"

namespace tq::api {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// Records what happened in which order, from any thread.
class Sequence {
 public:
  void add(std::string step) {
    // Held while the vector is changed, and likewise while it is copied out in steps(), since both
    // threads add to it.
    std::scoped_lock lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() {
    std::scoped_lock lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// `hold` is taken first; `wait` is started while it is held and must finish after its release.
template <class Hold, class Wait>
std::vector<std::string> second_waits_for_first(Hold hold, Wait wait) {
  Sequence sequence;
  auto held = hold();
  std::promise<void> waiting;
  std::thread second([&] {
    // Tells the first thread that this one is running, not that it is already blocked in wait();
    // the sleep below covers that gap.
    waiting.set_value();
    auto taken = wait();
    sequence.add("second took it");
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(50ms);  // room for a broken lock to let the second one through
  // Recorded before the release. In the other order the second thread could take the lease and
  // record its step first, and a working lock would look broken.
  sequence.add("first gives it back");
  { auto released = std::move(held); }
  // Joined before the steps are read, so the second thread's entry is certain to be there.
  second.join();
  return sequence.steps();
}

TEST(LocalRefreshLease, OneAtATimeInTheProcess) {
  EXPECT_THAT(second_waits_for_first(acquire_local_refresh_lease, acquire_local_refresh_lease),
              ElementsAre("first gives it back", "second took it"));
}

TEST(FileLease, ASecondHolderOfTheFileWaitsForTheFirst) {
  testing::TempFolder folder;
  const auto lock_file = folder.path() / "oidc-refresh.lock";
  // Each call opens the file anew, so the two threads compete for the file's lock and do not share
  // a lease.
  const auto take = [&] { return acquire_file_lease(lock_file).value(); };
  EXPECT_THAT(second_waits_for_first(take, take), ElementsAre("first gives it back", "second took it"));
}

TEST(FileLease, CreatesTheFolderAndTheFilePrivately) {
  testing::TempFolder folder;
  const auto lock_file = folder.path() / "missing" / "deeper" / "oidc-refresh.lock";
  // The lease is a temporary that is given back at the end of this statement; if it were kept,
  // taking the file again below would wait forever.
  ASSERT_TRUE(acquire_file_lease(lock_file).has_value());
  struct stat status {};
  ASSERT_EQ(::stat(lock_file.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // only. The folder also needs the execute bit to be entered, hence 0700.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(lock_file.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(acquire_file_lease(lock_file).has_value()) << "the file is kept and taken again";
}

TEST(FileLease, AFileThatCannotBeOpenedIsAnIoFailure) {
  EXPECT_EQ(acquire_file_lease("").error().kind(), ApiError::Kind::Io);
  testing::TempFolder folder;
  EXPECT_EQ(acquire_file_lease(folder.path()).error().kind(), ApiError::Kind::Io) << "a folder";
}

TEST(RefreshLease, TakesTheLockFileNamedByTheEnvironment) {
  const auto folder = std::filesystem::temp_directory_path() / ("tq-lease-" + std::to_string(::getpid()));
  // The starting process gets false here, cleans up the folder and leaves; the lines below run in
  // the fresh process, where the variable is set.
  if (!tq::testing::in_fresh_process({{"TQ_REFRESH_LOCK_PATH", (folder / "sub" / "refresh.lock").string()}})) {
    std::filesystem::remove_all(folder);
    return;
  }
  // Read from the environment and not rebuilt from folder, whose name holds the process id and so
  // differs in the fresh process.
  const std::filesystem::path lock_file = std::getenv("TQ_REFRESH_LOCK_PATH");
  auto lease = run_on_runtime(acquire_refresh_lease());
  ASSERT_TRUE(lease.has_value()) << lease.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  auto blocked = std::async(std::launch::async, [&] { return acquire_file_lease(lock_file).has_value(); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout) << "the file is locked while the lease lives";
  lease = std::unexpected(ApiError::unauthenticated());  // gives the lease back
  // Waits for the second holder, which can finish only because the lease was given back just
  // before.
  EXPECT_TRUE(blocked.get());
  EXPECT_TRUE(acquire_refresh_lease_blocking().has_value());
}

TEST(RefreshLease, AnEmptyPathFailsEveryLeaseAndGivesTheGateBack) {
  if (!tq::testing::in_fresh_process({{"TQ_REFRESH_LOCK_PATH", ""}})) return;
  EXPECT_EQ(acquire_refresh_lease_blocking().error().kind(), ApiError::Kind::Io);
  // The second failure also shows that the first one did not keep the gate, or this call would
  // hang.
  EXPECT_EQ(run_on_runtime(acquire_refresh_lease()).error().kind(), ApiError::Kind::Io);
  auto gate = acquire_local_refresh_lease();  // would never return if a failed lease kept the gate
}

TEST(RefreshLease, WithoutTheVariableOnlyTheProcessGateIsTaken) {
  if (!tq::testing::in_fresh_process({{"TQ_REFRESH_LOCK_PATH", std::nullopt}})) return;
  auto lease = acquire_refresh_lease_blocking();
  ASSERT_TRUE(lease.has_value());
  auto other = std::async(std::launch::async, [] { return acquire_local_refresh_lease(); });
  EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout);
  lease = std::unexpected(ApiError::unauthenticated());  // gives the lease back
  // The future carries the lease itself. Taking it out and dropping it here frees the gate, which
  // the next line needs.
  other.get();
  EXPECT_TRUE(run_on_runtime(acquire_refresh_lease()).has_value());
}

}  // namespace
}  // namespace tq::api
