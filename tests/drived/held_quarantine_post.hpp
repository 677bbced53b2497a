#pragma once

// Holds the first quarantine post inside the fake service until the test releases it (or half
// a minute passes), so that its upload stays in flight while the test acts; later posts pass.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "tq/testing/fake_documents.hpp"

namespace tq::drived::testing {

class HeldQuarantinePost {
 public:
  explicit HeldQuarantinePost(tq::testing::FakeDocuments& documents) : documents_(documents) {
    // The hook keeps what it waits on alive: a post in progress keeps the hook it began with.
    documents_.on_file_bytes([gate = gate_](std::string_view, std::uint64_t) {
      if (gate->held.exchange(true)) return;
      gate->arrived.set_value();
      gate->released.wait_for(std::chrono::seconds(30));
    });
  }
  ~HeldQuarantinePost() {
    release();
    documents_.on_file_bytes({});
  }
  HeldQuarantinePost(const HeldQuarantinePost&) = delete;
  HeldQuarantinePost& operator=(const HeldQuarantinePost&) = delete;

  // Whether the first post reached the service and is held there.
  bool arrived() { return arrived_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  void release() {
    if (!gate_->release_given.exchange(true)) gate_->release.set_value();
  }

 private:
  struct Gate {
    std::atomic<bool> held{false};
    std::atomic<bool> release_given{false};
    std::promise<void> arrived;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };

  tq::testing::FakeDocuments& documents_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::future<void> arrived_ = gate_->arrived.get_future();
};

}  // namespace tq::drived::testing
