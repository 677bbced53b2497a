#pragma once

// Hands lines to a writer thread of its own, so that whoever emits a line never waits for the
// disk. The queue is bounded: a line offered while it is full is dropped rather than waited for.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tq::base {

class NonBlockingWriter {
 public:
  // Runs on the writer thread only, one line at a time.
  using WriteLine = std::function<void(std::string_view line)>;

  static constexpr std::size_t kDefaultCapacity = 128'000;

  explicit NonBlockingWriter(WriteLine write, std::size_t capacity = kDefaultCapacity);
  // Writes every line still queued, then stops the thread.
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues `line` for writing; answers false, dropping it, when `capacity` lines already wait.
  // Any thread.
  bool offer(std::string line);

 private:
  void run();

  WriteLine write_;
  const std::size_t capacity_;
  std::mutex queue_lock_;
  std::condition_variable queued_;
  std::deque<std::string> queue_;  // guarded by queue_lock_
  bool stopping_ = false;          // guarded by queue_lock_
  std::thread thread_;
};

}  // namespace tq::base
