/*
 * Queues lines from any thread and writes them on one thread of its own, in order. A full queue
 * refuses the line instead of blocking; destruction writes what is queued, then joins.
 */
#include "tq/base/non_blocking_writer.hpp"

#include <utility>

namespace tq::base {

NonBlockingWriter::NonBlockingWriter(WriteLine write, std::size_t capacity)
    : write_(std::move(write)), capacity_(capacity), thread_([this] { run(); }) {}

NonBlockingWriter::~NonBlockingWriter() {
  {
    std::scoped_lock lock(queue_lock_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

bool NonBlockingWriter::offer(std::string line) {
  {
    std::scoped_lock lock(queue_lock_);
    if (queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(line));
  }
  queued_.notify_one();
  return true;
}

void NonBlockingWriter::run() {
  std::unique_lock lock(queue_lock_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    auto line = std::move(queue_.front());
    queue_.pop_front();
    // Writing happens unlocked, so a slow write does not hold up offer or the destructor's stop
    // signal.
    lock.unlock();
    write_(line);
    lock.lock();
  }
}

}  // namespace tq::base
