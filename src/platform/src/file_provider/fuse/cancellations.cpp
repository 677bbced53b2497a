/*
 * Callers queue progresses under the mutex and wake the thread, which cancels them one at a time
 * in the order they came.
 */
#include "cancellations.hpp"

namespace tq::platform::file_provider::fuse {

Cancellations::Cancellations() : thread_([this] { run(); }) {}

Cancellations::~Cancellations() {
  {
    std::scoped_lock lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

void Cancellations::cancel(std::shared_ptr<Progress> progress) {
  {
    std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(progress));
  }
  queued_.notify_all();
}

void Cancellations::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // An empty queue here means the end was asked for; anything still queued is cancelled first.
    if (queue_.empty()) return;
    auto progress = std::move(queue_.front());
    queue_.pop_front();
    // Released during the cancel, so that other threads can go on queueing meanwhile.
    lock.unlock();
    progress->cancel();
    lock.lock();
  }
}

}  // namespace tq::platform::file_provider::fuse
