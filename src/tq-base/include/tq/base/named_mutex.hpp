#pragma once

// A mutex that owns the value it guards and carries a name ("device lock", "token lock").
// A holder that leaves by an exception may have left the value half changed, so the mutex is
// then marked broken: later lockers learn it and decide what to do, and the mark stays until
// someone clears it. The lock is a plain thread mutex: hold it only to read or replace the
// value, never across a co_await.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace tq::base {

// The answer of locking a broken mutex: which one it is.
struct LockBroken {
  std::string name;

  // "<name> poisoned".
  std::string message() const;
};

// Throws std::logic_error carrying `broken.message()`.
[[noreturn]] void throw_lock_broken(const LockBroken& broken);

template <class T>
class NamedMutex {
 public:
  // Holds the mutex while alive. Destroyed while an exception unwinds through the scope that
  // took it, it marks the mutex broken; an exception already in flight when it was taken
  // (locking inside a destructor during unwinding) does not count.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend NamedMutex;
    Guard(NamedMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner),
          lock_(std::move(lock)),
          exceptions_at_entry_(std::uncaught_exceptions()) {}

    NamedMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit NamedMutex(std::string name, Args&&... value_args)
      : name_(std::move(name)), value_(std::forward<Args>(value_args)...) {}

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& name() const { return name_; }

  // Waits for the mutex. A broken mutex answers LockBroken and is released at once.
  std::expected<Guard, LockBroken> lock() {
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(LockBroken{name_});
    return Guard(*this, std::move(lock));
  }

  // For callers to whom a broken mutex is a programming failure: throws std::logic_error
  // "<name> poisoned".
  Guard lock_or_throw() {
    auto guard = lock();
    if (!guard) throw_lock_broken(guard.error());
    return std::move(*guard);
  }

  bool broken() {
    std::scoped_lock lock(mutex_);
    return broken_;
  }

  // Makes a broken mutex usable again, its value as the failed holder left it.
  void clear_broken() {
    std::scoped_lock lock(mutex_);
    broken_ = false;
  }

 private:
  const std::string name_;
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  T value_;              // guarded by mutex_
};

}  // namespace tq::base
