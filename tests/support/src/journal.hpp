#pragma once

// The fake firm service's record of every request it received.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include <tq/testing/recorded_request.hpp>

namespace tq::testing {

class Journal {
 public:
  void add(RecordedRequest request);
  void clear();

  std::vector<RecordedRequest> all() const;
  std::vector<RecordedRequest> matching(std::string_view method, std::string_view path) const;
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
};

}  // namespace tq::testing
