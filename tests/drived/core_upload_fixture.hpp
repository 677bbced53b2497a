#pragma once

// A signed-in, registered core against the fake firm's upload sessions and folders, with the
// waits it would make shortened, and source files in a private folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store_testing.hpp"
#include "tq/base/runtime.hpp"
#include "parts/core_parts.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/folders.hpp"
#include "tq/drived/uploads.hpp"
#include "uploads/upload_rows.hpp"
#include "session/device_file.hpp"
#include "tq/testing/fake_documents.hpp"
#include "tq/testing/fake_firm_fixture.hpp"
#include "tq/testing/fake_folders.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "test_core_config.hpp"

namespace tq::drived::testing {

namespace fs = std::filesystem;
using tq::testing::run_on_runtime;
using namespace std::chrono_literals;

// Status reads back to back until the scan settles.
inline constexpr api::PollBudget kPatientBudget{30s, 0s, 0s};
// One status read, then the budget is spent.
inline constexpr api::PollBudget kSpentBudget{0s, 0s, 0s};

// The core's records of in-flight upload sessions.
inline UploadRows rows(Core& core) { return UploadRows(core.parts().store); }

class CoreUploadFixture : public tq::testing::FakeFirmFixture {
 protected:
  // Nothing of a test's cores may still send when the next test's fake answers.
  void TearDown() override {
    for (const auto& made : cores_) {
      if (auto core = made.lock()) core->shut_down();
    }
    FakeFirmFixture::TearDown();
  }

  // A core over the fixture's data folder; a second one over the same folder is what the
  // next process would build.
  std::shared_ptr<Core> make_core(api::PollBudget budget = kPatientBudget) {
    fs::create_directories(data_dir());
    save_device_id(data_dir(), "dev-1");
    CoreSettings settings;
    settings.transport.retry.backoff_base = 1ms;
    settings.transport.retry.backoff_ceiling = 1ms;
    settings.poll_budget = budget;
    settings.quarantine_retry_delay = 1ms;
    auto core = Core::create(config(), settings);
    EXPECT_TRUE(core) << core.error().message;
    cores_.push_back(*core);
    (*core)->parts().transport.set_access_token("access-1");
    return *core;
  }

  fs::path source(const std::string& name, const std::string& contents) const {
    const auto path = dir_.path() / "sources" / name;
    fs::create_directories(path.parent_path());
    tq::testing::write_file(path, contents);
    return path;
  }

  fs::path data_dir() const { return dir_.path() / "data"; }

  syncstate::testing::TempDir dir_;
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  tq::testing::FakeFolders folders_{firm_, "/v1"};

 private:
  std::vector<std::weak_ptr<Core>> cores_;

  api::Config config() const {
    return testing::test_core_config(firm_.base_url() + "/v1", firm_.base_url(), data_dir(), "tq.core-upload-test");
  }
};

}  // namespace tq::drived::testing
