#pragma once

// The holder of the process's one core. Creating the bridge is the extension's start-up: it
// fixes the Drive's data directory, names the cross-process token-refresh lock and arms the
// core's logging. The core itself is built on the first request that needs it, from what the
// extension shares with the desktop app (the shared defaults, the shared keychain, the adopted
// firm). A core that cannot be built is reported to the system as one error with three texts,
// recorded where the desktop app reads it, and for 10 seconds every request gets the same
// error instead of another attempt.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tq/core.hpp>

#include "tq/platform/date.hpp"
#include "tq/platform/defaults_suite.hpp"
#include "tq/platform/file_provider/error.hpp"
#include "zarvel/drive/adopted_firm.hpp"

namespace zarvel::drive {

namespace fp = tq::platform::file_provider;

// The ten values of the core's configuration, in its order.
struct DriveCoreSettings {
  std::string api_base_url;
  std::string oidc_issuer;
  std::string oidc_client_id;
  std::string data_dir;
  std::optional<std::string> keychain_service;
  std::optional<std::string> keychain_access_group;
  std::optional<std::string> firm_slug;
  std::optional<std::string> firm_domain;
  std::optional<std::vector<std::string>> firm_custom_domains;
  std::optional<std::string> product_name;

  tq::TqConfig config() const;

  friend bool operator==(const DriveCoreSettings&, const DriveCoreSettings&) = default;
};

struct Endpoints {
  std::string api_base_url;
  std::string oidc_issuer;
  std::string oidc_client_id;

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// What the bridge takes from the system. The extension runs with the system's own; tests give
// their folders, clock and core.
struct BridgeEnvironment {
  std::function<tq::platform::DefaultsSuite()> shared_defaults;
  std::function<std::optional<std::filesystem::path>()> group_container;
  std::function<std::optional<std::filesystem::path>()> application_support;
  std::shared_ptr<const FirmConfirmations> confirmations;
  std::function<tq::platform::Date()> now;
  std::function<tq::Result<std::shared_ptr<tq::TqCore>>(tq::TqConfig)> open_core;

  static BridgeEnvironment of_this_system();
};

// The endpoints of the adopted firm, each replaced by a forced override from a managed
// configuration when that is an acceptable URL; the client id "desktop" unless forced to
// another.
Endpoints resolve_endpoints(const tq::platform::DefaultsSuite& defaults, const std::optional<FirmRow>& firm);
// An https URL with a host.
bool is_acceptable_override(const std::string& text);
// The text the system shows as the reason a core could not be built.
std::string core_error_text(const tq::FfiError& error);
// File Provider domain, server_unreachable, with the three texts of a core that cannot open.
fp::Error core_open_error(const std::string& message);
// Forgets a recorded failure to build the core; a lone failure date is left alone.
void clear_core_open_failure(const tq::platform::DefaultsSuite& defaults);

class CoreBridge {
 public:
  // The process's bridge over the system's environment, created on first use.
  static std::shared_ptr<CoreBridge> shared();

  // The start-up: data directory, refresh-lock path and logging. Builds no core.
  explicit CoreBridge(BridgeEnvironment environment);
  CoreBridge(const CoreBridge&) = delete;
  CoreBridge& operator=(const CoreBridge&) = delete;

  // The built core, or the core-open error. Any thread; a build holds the bridge's lock, so
  // concurrent callers wait for it and then find its outcome.
  std::expected<std::shared_ptr<tq::TqCore>, fp::Error> core();

  // "drive/firms/<slug>" in the app group's container (in "<app bundle id>/" in Application
  // Support without one), for the stored firm that decodes and validates, else "none"; the
  // folder is created (a failure is left for the core to report).
  std::string drive_data_directory() const;
  DriveCoreSettings make_settings() const;
  // The stored valid firm's display name, else the product's name.
  std::string root_display_name() const;
  tq::platform::DefaultsSuite defaults() const { return environment_.shared_defaults(); }

 private:
  struct Failure {
    std::string message;
    tq::platform::Date at;
  };

  std::expected<std::shared_ptr<tq::TqCore>, fp::Error> build();

  BridgeEnvironment environment_;
  std::mutex lock_;
  std::shared_ptr<tq::TqCore> built_;   // guarded by lock_; set once
  std::optional<Failure> last_failure_;  // guarded by lock_
};

}  // namespace zarvel::drive
