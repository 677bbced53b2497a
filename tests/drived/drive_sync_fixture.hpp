/*
 * Runs a real core against a fake service in the test process. A test fills drive_, which answers
 * through the inherited firm_, then builds a core with make_core and drives it with pull or since,
 * which wait for the coroutine's result. What came of it is read back through names_in, and the
 * requests firm_ recorded are counted by feed_requests and snapshots_of. The core and the test
 * share clock_, and the core's data lies in a temporary folder that belongs to the fixture.
 */
#pragma once

// A core pulling the fake service's Drive: its pulls, enumerations and the requests they made,
// with the waits shortened and a clock the test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "parts/core_parts.hpp"
#include "session/device_file.hpp"
#include "store_testing.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/drive_sync.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/fake_firm_fixture.hpp"
#include "tq/testing/manual_clock.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "test_core_config.hpp"

namespace tq::drived::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::ApiError;
using tq::testing::FakeDrive;
using tq::testing::FakeDriveClient;
using tq::testing::FakeDriveItem;
using tq::testing::Reply;
using tq::testing::run_on_runtime;

inline FakeDriveItem folder(std::string id, std::string account, std::string name,
                            std::optional<std::string> parent = std::nullopt) {
  return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = true,
          .name = std::move(name)};
}

// The digest is 64 hex digits, the length of a SHA-256. Documents made here share one size and one
// digest, so a test that needs differing content has to set those fields itself.
inline FakeDriveItem document(std::string id, std::string account, std::string name,
                              std::optional<std::string> parent = std::nullopt) {
  return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = false,
          .name = std::move(name), .size = 3, .sha256 = std::string(64, 'a')};
}

// Drops order and duplicates, so a comparison through it can't notice an id that was listed twice.
inline std::set<std::string> as_set(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

class CoreDriveSyncTest : public tq::testing::FakeFirmFixture {
 protected:
  // The folder and the device id are on disk before the core is created. A second call in the same
  // test builds another core over the same data folder and clock.
  std::shared_ptr<Core> make_core(std::chrono::milliseconds lease_patience = 90s) {
    fs::create_directories(data_dir());
    save_device_id(data_dir(), "dev-1");
    CoreSettings settings;
    // With base and ceiling equal, the wait between retries can't grow past 1 ms.
    settings.transport.retry.backoff_base = 1ms;
    settings.transport.retry.backoff_ceiling = 1ms;
    settings.clock = clock_;
    settings.sync_lease.patience = lease_patience;
    settings.sync_lease.poll = 10ms;
    auto core = Core::create(config(), settings);
    EXPECT_TRUE(core) << core.error().message;
    (*core)->parts().transport.set_access_token("access-1");
    return *core;
  }

  // Two clients: Smith with a folder holding a document, Jones with a document.
  void two_clients() {
    drive_.add_client({.id = "smith", .name = "Smith"});
    drive_.add_item(folder("f1", "smith", "Tax"));
    drive_.add_item(document("d1", "smith", "Q1.pdf", "f1"));
    drive_.add_client({.id = "jones", .name = "Jones"});
    drive_.add_item(document("d2", "jones", "Lease.pdf"));
  }

  static std::expected<SyncOutcome, ApiError> pull(Core& core) { return run_on_runtime(core.drive_sync().sync_down()); }
  static std::expected<SyncOutcome, ApiError> since(Core& core, std::int64_t anchor) {
    return run_on_runtime(core.drive_sync().changes_since(anchor));
  }
  static std::vector<std::string> names_in(Core& core, const std::string& container) {
    std::vector<std::string> names;
    // Kept in a local because the loop below refers into it; before C++23, looping over value() of
    // a temporary would leave that reference dangling.
    const auto items = core.finder().enumerate_for_finder(container);
    for (const auto& item : items.value()) names.push_back(item.name);
    return names;
  }
  std::size_t feed_requests() const { return firm_.requests_for("GET", "/v1/drive/changes").size(); }
  // The snapshot pages asked for the client.
  std::size_t snapshots_of(const std::string& client) const {
    std::size_t count = 0;
    const auto first = "accountId=" + client;
    for (const auto& request : firm_.requests_for("GET", "/v1/drive/snapshot")) {
      const auto query = request.query();
      // For "smith" this counts "accountId=smith" and "accountId=smith&" with more after it, but
      // not "accountId=smithson". The account has to be the first parameter of the query to be
      // counted.
      count += query == first || query.starts_with(first + "&");
    }
    return count;
  }

  fs::path data_dir() const { return dir_.path() / "data"; }

  syncstate::testing::TempDir dir_;
  // firm_ lives in the base class, so it is built before drive_ and destroyed after it. The "/v1"
  // prefix has to match the one in config(), or the core's requests would miss these routes.
  FakeDrive drive_{firm_, "/v1"};
  std::shared_ptr<tq::testing::ManualClock> clock_ = std::make_shared<tq::testing::ManualClock>();

 private:
  api::Config config() const {
    return testing::test_core_config(firm_.base_url() + "/v1", firm_.base_url(), data_dir(), "tq.core-drive-test");
  }
};

}  // namespace tq::drived::testing
