#pragma once

// The mounted Drive with the service's upload routes at the test's command, and what the
// replica keeps of files the service has not taken.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store_testing.hpp"
#include "support/mount_fixture.hpp"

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
