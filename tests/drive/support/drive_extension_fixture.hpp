#pragma once

// The extension against the fake service's Drive, as on a Mac: the desktop app's core and the
// extension's core share one data directory in the app group's container. The app's core
// registers the device; the extension builds its own through its bridge and is driven by a
// FrameworkDriver.
//
// The fake listens on 127.0.0.1 with a port of its own, which no firm binding accepts. So a
// core whose settings bind it to a firm is opened with those settings (its data directory
// above all) but pointed at the fake as a single-firm core; settings without a firm go to the
// core unchanged, which refuses them as it would on a Mac. The settings are kept for the tests
// to check.

#include <gtest/gtest.h>
#include <tq/ffi.hpp>
#include <tq/testing/fake_drive.hpp>
#include <tq/testing/fake_firm_fixture.hpp>

#include <cstdlib>
#include <memory>

#include "support/bridge_fixture.hpp"
#include "support/framework_driver.hpp"
#include "zarvel/drive/file_provider_extension.hpp"

namespace zarvel::drive::testing {

class DriveExtensionFixture : public tq::testing::FakeFirmFixture {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TQ_ACCESS_TOKEN", "access-1", 1);
    // The app and the extension share the keychain group the confirmed hosts are kept in.
    ::setenv("TQ_KEYCHAIN_ACCESS_GROUPS", "group.com.zarvel.desktop.drive", 1);
  }

  void TearDown() override {
    // Everything that may still talk to the fake stops before the fake is reset.
    driver_.reset();
    extension_.reset();
    bridge_.reset();
    app_core_.reset();
    drive_.reset();
    FakeFirmFixture::TearDown();
  }

  std::string api() const { return firm_.base_url() + "/v1"; }

  std::filesystem::path data_dir(const std::string& slug = "acme") const {
    return world_.container() / "drive" / "firms" / slug;
  }

  // The desktop app adopts the firm, and its core registers the Mac in the shared directory.
  void app_adopts_firm_and_registers(const nlohmann::json& firm = fleet_firm_json("acme", "Acme CPA")) {
    store_firm(world_.defaults(), firm);
    std::filesystem::create_directories(data_dir());
    auto core = tq::TqCore::create(tq::TqConfig{.api_base_url = api(),
                                                .oidc_issuer = firm_.base_url(),
                                                .oidc_client_id = "desktop",
                                                .data_dir = data_dir().string()});
    ASSERT_TRUE(core) << core.error().to_string();
    app_core_ = *core;
    app_core_->set_may_enrol(true);
    firm_.always("POST", "/v1/desktop/devices", tq::testing::Reply::json(201, R"({"id":"dev-1"})"));
    auto enrolled = app_core_->enroll().get();
    ASSERT_TRUE(enrolled) << enrolled.error().to_string();
  }

  // Starts the extension: its bridge, the principal object and the framework's driver.
  void start_extension() {
    open_extension();
    driver_ = FrameworkDriver::hosting(extension_, domain_);
  }

  // The extension's bridge and principal object, with no host for the domain yet.
  void open_extension() {
    auto open = [this](tq::TqConfig config) {
      if (!config.firm_slug) return tq::TqCore::create(std::move(config));
      config.api_base_url = api();
      config.oidc_issuer = firm_.base_url();
      config.firm_slug.reset();
      config.firm_domain.reset();
      config.firm_custom_domains.reset();
      return tq::TqCore::create(std::move(config));
    };
    bridge_ = std::make_shared<CoreBridge>(world_.environment(std::move(open)));
    extension_ = std::make_shared<FileProviderExtension>(domain_, bridge_);
  }

  // Two clients: Smith with a folder holding a document, Jones with a document.
  void two_clients() {
    drive_->add_client({.id = "smith", .name = "Smith"});
    drive_->add_item(folder("f1", "smith", "Tax"));
    drive_->add_item(document("d1", "smith", "Q1.pdf", "f1"));
    drive_->add_client({.id = "jones", .name = "Jones"});
    drive_->add_item(document("d2", "jones", "Lease.pdf"));
  }

  static tq::testing::FakeDriveItem folder(std::string id, std::string account, std::string name,
                                           std::optional<std::string> parent = std::nullopt) {
    return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = true,
            .name = std::move(name)};
  }

  static tq::testing::FakeDriveItem document(std::string id, std::string account, std::string name,
                                             std::optional<std::string> parent = std::nullopt) {
    return {.id = std::move(id), .account_id = std::move(account), .parent_id = std::move(parent), .is_folder = false,
            .name = std::move(name), .size = 3, .sha256 = std::string(64, 'a')};
  }

  const fp::Domain domain_{"com.zarvel.desktop.drive", "Zarvel Drive"};
  BridgeWorld world_;
  std::unique_ptr<tq::testing::FakeDrive> drive_ = std::make_unique<tq::testing::FakeDrive>(firm_, "/v1");
  std::shared_ptr<tq::TqCore> app_core_;
  std::shared_ptr<CoreBridge> bridge_;
  std::shared_ptr<FileProviderExtension> extension_;
  std::shared_ptr<FrameworkDriver> driver_;
};

}  // namespace zarvel::drive::testing
