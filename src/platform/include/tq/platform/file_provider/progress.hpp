#pragma once

// The progress of one operation, the stand-in for NSProgress: the extension sets how much of
// it is done; the framework may cancel it, which runs the handler the extension gave. Shared
// by the two sides; every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tq::platform::file_provider {

class Progress {
 public:
  explicit Progress(std::int64_t total_unit_count) : total_unit_count_(total_unit_count) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static std::shared_ptr<Progress> with_total_unit_count(std::int64_t total) { return std::make_shared<Progress>(total); }

  std::int64_t total_unit_count() const;
  std::int64_t completed_unit_count() const;
  void set_completed_unit_count(std::int64_t completed);
  // Done once the completed units reach a positive total.
  bool is_finished() const;

  // Runs on the thread that cancels; given after a cancellation, it runs at once on the
  // caller's thread. Runs at most once.
  void set_cancellation_handler(std::function<void()> handler);
  // Marks the progress cancelled and runs the handler (outside the progress's lock).
  // Cancelling twice does nothing more.
  void cancel();
  bool is_cancelled() const;

 private:
  mutable std::mutex mutex_;
  const std::int64_t total_unit_count_;
  std::int64_t completed_unit_count_ = 0;  // guarded by mutex_
  bool cancelled_ = false;                 // guarded by mutex_
  std::function<void()> cancellation_handler_;  // guarded by mutex_
};

}  // namespace tq::platform::file_provider
