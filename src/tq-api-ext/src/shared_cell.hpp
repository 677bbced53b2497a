#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tq::api::detail {

// A value read by copy and replaced whole, under a reader-writer lock held for nothing else.
template <class T>
class SharedCell {
 public:
  explicit SharedCell(T value) : value_(std::move(value)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace tq::api::detail
