/*
 * Guards completed units and a one-way cancelled flag with one mutex, and runs cancellation
 * handlers outside it so that they may call back in.
 */
#include "tq/platform/file_provider/progress.hpp"

#include <utility>

namespace tq::platform::file_provider {

std::int64_t Progress::total_unit_count() const { return total_unit_count_; }

std::int64_t Progress::completed_unit_count() const {
  std::scoped_lock lock(mutex_);
  return completed_unit_count_;
}

void Progress::set_completed_unit_count(std::int64_t completed) {
  std::scoped_lock lock(mutex_);
  completed_unit_count_ = completed;
}

bool Progress::is_finished() const {
  std::scoped_lock lock(mutex_);
  // A total of zero or less never counts as finished.
  return total_unit_count_ > 0 && completed_unit_count_ >= total_unit_count_;
}

void Progress::set_cancellation_handler(std::function<void()> handler) {
  {
    std::scoped_lock lock(mutex_);
    if (!cancelled_) {
      cancellation_handler_ = std::move(handler);
      return;
    }
  }
  // Cancelled already: the handler runs at once on the caller's thread, so setting it late loses
  // no cancel.
  if (handler) handler();
}

void Progress::cancel() {
  std::function<void()> handler;
  {
    std::scoped_lock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taking the handler out frees its captures once it has run.
    handler = std::exchange(cancellation_handler_, nullptr);
  }
  if (handler) handler();
}

bool Progress::is_cancelled() const {
  std::scoped_lock lock(mutex_);
  return cancelled_;
}

}  // namespace tq::platform::file_provider
