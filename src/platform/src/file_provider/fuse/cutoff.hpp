#pragma once

// The answers a mount still waits for, given at once when the mount ends. Unmounting must not
// wait for an extension whose call may hang for as long as its transfer lasts: every answer
// still awaited then is given the failure the mount's end stands for, on the unmounting
// thread, and what the extension answers later is dropped.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tq/platform/file_provider/error.hpp"

namespace tq::platform::file_provider::fuse {

// An answer that can be given before the extension gives it.
class Cuttable {
 public:
  virtual ~Cuttable() = default;
  // Answers `why` unless the answer was given already.
  virtual void cut(const Error& why) = 0;
};

class Cutoff {
 public:
  // Watches `answer` until it is given; one added after cut_all() is cut at once.
  void add(const std::shared_ptr<Cuttable>& answer) {
    std::optional<Error> ended;
    {
      std::scoped_lock lock(mutex_);
      ended = ended_;
      if (!ended) {
        // Answers given long ago are let go of here, so that a long mount holds only a few.
        if (watched_.size() >= 2 * live_at_last_sweep_) {
          std::erase_if(watched_, [](const auto& watched) { return watched.expired(); });
          live_at_last_sweep_ = std::max<std::size_t>(watched_.size(), 32);
        }
        watched_.push_back(answer);
      }
    }
    if (ended) answer->cut(*ended);
  }

  // Cuts every answer still awaited with `why`, and every one added from now on.
  void cut_all(const Error& why) {
    std::vector<std::weak_ptr<Cuttable>> watched;
    {
      std::scoped_lock lock(mutex_);
      ended_ = why;
      watched.swap(watched_);
    }
    for (const auto& weak : watched) {
      if (const auto answer = weak.lock()) answer->cut(why);
    }
  }

  bool has_cut() const {
    std::scoped_lock lock(mutex_);
    return ended_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Cuttable>> watched_;  // guarded by mutex_
  std::size_t live_at_last_sweep_ = 32;           // guarded by mutex_
  std::optional<Error> ended_;                    // guarded by mutex_
};

}  // namespace tq::platform::file_provider::fuse
