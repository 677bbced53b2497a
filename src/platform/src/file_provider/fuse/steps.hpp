#pragma once

// The host's records (the replica, pending files, owed deletions, kept times, withdrawals)
// each guard themselves, but a step of the host reads one record and acts on another: a
// rename reads the node, then moves it in the replica; a creation's answer landing on another
// thread between the two would leave a sent document moved only here. So every step that
// reads or changes the records holds one lock for the whole host: a request's synchronous
// part (up to the extension call that answers it later), each answer of the extension's,
// each batch the follower applies, each chore of the scheduler.
//
// A step never waits for what another thread provides while it holds the lock (the
// follower's listings and changes, the end of sends, unmounting), and never tells the kernel
// under it: the kernel may hold the very request that waits here for the lock (deliver_notices
// tells it from the follower, outside any step). A kernel interrupt, which libfuse runs under
// the interrupted request's lock, takes no step either: a step may be waiting for that lock to
// arm the interrupt, so the interrupt only hands its cancel to the scheduler. The lock is
// recursive because the extension may answer a call on the calling thread, inside the step
// that made it.

#include <memory>
#include <mutex>

namespace tq::platform::file_provider::fuse {

// A copy is a handle on the same lock: an answer the extension gives after the mount is gone
// (one a deadline or the unmount already answered) still finds it.
class Steps {
 public:
  // Any thread; waits for the step under way on another thread to end.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> hold() const { return std::unique_lock(*mutex_); }

 private:
  std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
};

}  // namespace tq::platform::file_provider::fuse
