#pragma once

// A registered core against the fake firm's Drive, with its upload sessions served by the
// Drive's model, a clock the test moves, the waits shortened, and source files in a private
// folder. Two clients to start from: Smith with a folder "Tax" holding "Q1.pdf", and Jones
// with a folder "Lease" holding "Lease.pdf".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "parts/core_parts.hpp"
#include "session/device_file.hpp"
#include "store_testing.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/drive_sync.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/testing/fake_documents.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq/testing/fake_firm_fixture.hpp"
#include "tq/testing/manual_clock.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "tq/testing/temp_folder.hpp"
#include "test_core_config.hpp"

namespace tq::drived::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tq::testing::FakeDriveItem;
using tq::testing::run_on_runtime;

inline FakeDriveItem fake_folder(std::string id, std::string account, std::string name,
                                 std::optional<std::string> parent = std::nullopt) {
  return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = true,
          .name = std::move(name)};
}

inline FakeDriveItem fake_document(std::string id, std::string account, std::string name, std::string parent,
                                   std::string sha256 = std::string(64, 'a')) {
  return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = false,
          .name = std::move(name), .size = 3, .sha256 = std::move(sha256), .content_rev = 1};
}

class CoreDriveFixture : public tq::testing::FakeFirmFixture {
 protected:
  void SetUp() override {
    drive_.serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    drive_.add_client({.id = "smith", .name = "Smith"});
    drive_.add_item(fake_folder("f1", "smith", "Tax"));
    drive_.add_item(fake_document("d1", "smith", "Q1.pdf", "f1"));
    drive_.add_client({.id = "jones", .name = "Jones"});
    drive_.add_item(fake_folder("f2", "jones", "Lease"));
    drive_.add_item(fake_document("d2", "jones", "Lease.pdf", "f2"));
  }

  // Nothing of a test's cores may still send when the next test's fake answers, nor wait for
  // a feed answer the test held.
  void TearDown() override {
    drive_.hold_feed_answers(false);
    for (const auto& made : cores_) {
      if (auto core = made.lock()) core->shut_down();
    }
    FakeFirmFixture::TearDown();
  }

  // `budget`: how long an upload waits for the scan; by default until it settles.
  std::shared_ptr<Core> make_core(api::PollBudget budget = api::PollBudget{30s, 0s, 0s}) {
    fs::create_directories(data_dir());
    save_device_id(data_dir(), "dev-1");
    CoreSettings settings;
    settings.transport.retry.backoff_base = 1ms;
    settings.transport.retry.backoff_ceiling = 1ms;
    settings.transport.download_low_speed = download_low_speed_;
    settings.poll_budget = budget;
    settings.quarantine_retry_delay = 1ms;
    settings.clock = clock_;
    auto core = Core::create(config(), settings);
    EXPECT_TRUE(core) << core.error().message;
    cores_.push_back(*core);
    (*core)->parts().transport.set_access_token("access-1");
    return *core;
  }

  // A core whose Drive has been seeded from the fake.
  std::shared_ptr<Core> seeded_core(api::PollBudget budget = api::PollBudget{30s, 0s, 0s}) {
    auto core = make_core(budget);
    auto pulled = run_on_runtime(core->drive_sync().sync_down());
    EXPECT_TRUE(pulled) << pulled.error().to_string();
    return core;
  }

  static std::optional<reconcile::FileItem> stored(Core& core, const std::string& id) {
    return core.finder().resolve_item(id).value();
  }

  fs::path source(const std::string& name, const std::string& contents) const {
    const auto path = dir_.path() / "sources" / name;
    fs::create_directories(path.parent_path());
    tq::testing::write_file(path, contents);
    return path;
  }

  // The requests that reached the documents paths, as "METHOD path".
  std::vector<std::string> document_requests() const {
    std::vector<std::string> sent;
    for (const auto& request : firm_.requests()) {
      if (request.path().starts_with("/v1/documents")) sent.push_back(request.method + " " + std::string(request.path()));
    }
    return sent;
  }

  fs::path data_dir() const { return dir_.path() / "data"; }

  syncstate::testing::TempDir dir_;
  tq::testing::FakeDrive drive_{firm_, "/v1"};
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  std::shared_ptr<tq::testing::ManualClock> clock_ = std::make_shared<tq::testing::ManualClock>();
  // The downloads' low-speed limit of the cores made from now on.
  base::http::LowSpeedLimit download_low_speed_ = api::TransportSettings{}.download_low_speed;

 private:
  api::Config config() const {
    return testing::test_core_config(firm_.base_url() + "/v1", firm_.base_url(), data_dir(), "tq.core-drive-edit-test");
  }

  std::vector<std::weak_ptr<Core>> cores_;
};

}  // namespace tq::drived::testing
