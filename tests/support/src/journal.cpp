#include "journal.hpp"

namespace tq::testing {

void Journal::add(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  grown_.notify_all();
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<RecordedRequest> Journal::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> Journal::matching(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& request : requests_) {
    if (request.method == method && request.path() == path) found.push_back(request);
  }
  return found;
}

bool Journal::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return grown_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace tq::testing
