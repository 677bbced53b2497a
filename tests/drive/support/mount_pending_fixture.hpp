#pragma once

// The mounted Drive with the service's upload routes at the test's command, and what the
// replica keeps of files the service has not taken.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store_testing.hpp"
#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive::testing {

class MountPendingTest : public MountFixture {
 protected:
  // New documents and new versions are refused with `status` until `service_is_back`.
  void uploads_refused(int status) {
    for (const auto& path : upload_routes) firm_.always("POST", path, tq::testing::Reply::json(status, "{}"));
  }
  void service_is_back() {
    for (const auto& path : upload_routes) firm_.unscript("POST", path);
  }

  // The first new version of d1 sent from now is held at the service until `route` lets it go;
  // the flag says whether it arrived.
  std::shared_ptr<const std::atomic<bool>> hold_first_save_of_d1(const StalledRoute& route) {
    const auto reached = std::make_shared<std::atomic<bool>>(false);
    firm_.refuse_when([reached, hold = route.holder()](const tq::testing::RecordedRequest& request) {
      if (request.method == "POST" && request.path() == "/v1/documents/d1/content-versions" &&
          !reached->exchange(true)) {
        hold();
      }
      return std::optional<tq::testing::Reply>();
    });
    return reached;
  }

  // The records of files kept in the replica for sending.
  std::size_t kept_records() const {
    std::size_t records = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(replica() / "pending", error)) {
      records += entry.path().extension() == ".item" ? 1 : 0;
    }
    return records;
  }

  // Whether `ls` shows `name` in the folder of the Drive.
  bool shown_in(const std::string& folder, const std::string& name) {
    const auto names = ls(folder);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The uploads the core keeps for resuming.
  std::int64_t upload_sessions() const {
    auto db = tq::syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    return tq::syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions");
  }

  // Sends are tried again after waits that double, so the next may be some seconds away.
  static constexpr std::chrono::seconds landing{30};
  const std::vector<std::string> upload_routes{"/v1/documents/uploads", "/v1/documents/d1/content-versions"};
};

}  // namespace zarvel::drive::testing
