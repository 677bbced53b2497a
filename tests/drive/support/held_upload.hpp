#pragma once

// Holds the bytes of one upload inside the fake service until released, so that the creation
// or save that sends them stays in flight while the test acts.

#include <tq/testing/fake_documents.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace zarvel::drive::testing {

class HeldUpload {
 public:
  using Picked = std::function<bool(const tq::testing::UploadSession&)>;
  // The upload of the file named `name`.
  HeldUpload(tq::testing::FakeDocuments& documents, std::string name)
      : HeldUpload(documents, Picked([name = std::move(name)](const tq::testing::UploadSession& session) {
          return session.file_name == name;
        })) {}
  // The first upload `held` picks.
  HeldUpload(tq::testing::FakeDocuments& documents, Picked held) : documents_(documents) {
    documents_.on_file_bytes([this, held = std::move(held)](std::string_view upload, std::uint64_t) {
      if (!held(*documents_.session(upload)) || held_.exchange(true)) return;
      // A copy of its own: released at once, the holder may be gone before this wait has ended.
      const auto released = released_;
      arrived_.set_value();
      released.wait_for(std::chrono::seconds(30));
    });
  }
  HeldUpload(const HeldUpload&) = delete;
  HeldUpload& operator=(const HeldUpload&) = delete;
  ~HeldUpload() {
    release();
    documents_.on_file_bytes({});
  }
  bool arrived() { return arrived_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  void release() {
    if (!released_flag_.exchange(true)) release_.set_value();
  }

 private:
  tq::testing::FakeDocuments& documents_;
  std::atomic<bool> held_{false};
  std::atomic<bool> released_flag_{false};
  std::promise<void> arrived_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

}  // namespace zarvel::drive::testing
