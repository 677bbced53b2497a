/*
 * Builds a BridgeEnvironment whose callbacks lead back into one BridgeWorld, so a test steers a
 * bridge by changing the world's members. The clock, the container switch and the defaults are
 * read at each call, and changes to them show in a bridge already built. The confirmations are
 * taken when environment() is called, so they must be set before it. The callbacks hold a plain
 * pointer to the world, which must outlive whatever uses the environment.
 */
#pragma once

// A bridge over a test's own folders, defaults, keychain confirmations, clock and core opener.

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "support/firm_records.hpp"
#include "zarvel/drive/core_bridge.hpp"

namespace zarvel::drive::testing {

class BridgeWorld {
 public:
  using Opener = std::function<tq::Result<std::shared_ptr<tq::TqCore>>(tq::TqConfig)>;

  tq::platform::DefaultsSuite defaults() const {
    return tq::platform::DefaultsSuite(temp_.file("preferences/suite.json"), temp_.file("managed/suite.json"));
  }
  // Writes the managed configuration's forced values.
  void force(const nlohmann::json& values) const {
    std::filesystem::create_directories(temp_.file("managed"));
    tq::testing::write_file(temp_.file("managed/suite.json"), values.dump());
  }
  std::filesystem::path container() const { return temp_.path() / "group-container"; }
  std::filesystem::path application_support() const { return temp_.path() / "application-support"; }

  // Every core the bridge opens goes through `open_core`, its configuration recorded first.
  BridgeEnvironment environment(Opener open_core) {
    std::filesystem::create_directories(container());
    return BridgeEnvironment{
        .shared_defaults = [this] { return defaults(); },
        .group_container = [this]() -> std::optional<std::filesystem::path> {
          // Clearing has_container_ plays a Mac without the app group's container, even though the
          // folder exists on disk.
          if (!has_container_) return std::nullopt;
          return container();
        },
        .application_support = [this]() -> std::optional<std::filesystem::path> { return application_support(); },
        .confirmations = confirmations_,
        .now = [this] { return now_.load(); },
        .open_core =
            [this, open_core = std::move(open_core)](tq::TqConfig config) {
              {
                std::scoped_lock lock(mutex_);
                // The lock ends before open_core runs, so an opener may itself call opened()
                // without deadlocking on this non-recursive mutex.
                opened_.push_back(config);
              }
              return open_core(std::move(config));
            },
    };
  }

  std::vector<tq::TqConfig> opened() const {
    std::scoped_lock lock(mutex_);
    return opened_;
  }

  tq::testing::TempFolder temp_;
  bool has_container_ = true;
  // By default the confirmations answer nullopt, meaning no list at all, which differs from an
  // empty list.
  std::shared_ptr<const FirmConfirmations> confirmations_ = std::make_shared<ListedConfirmations>(std::nullopt);
  std::atomic<tq::platform::Date> now_{tq::platform::date_with_time_interval_since_reference_date(800000000)};

 private:
  mutable std::mutex mutex_;
  std::vector<tq::TqConfig> opened_;  // guarded by mutex_
};

class BridgeFixture : public ::testing::Test, protected BridgeWorld {};

}  // namespace zarvel::drive::testing
