#pragma once

// Firm records as the desktop app stores them, and the defaults and confirmations the
// extension reads them from, in a test's own folder.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tq/platform/defaults_suite.hpp"
#include "zarvel/drive/adopted_firm.hpp"

namespace zarvel::drive::testing {

// A firm whose hosts are all its own under the fleet domain.
inline nlohmann::json fleet_firm_json(const std::string& slug = "acme", const std::string& display_name = "Acme CPA") {
  return {{"slug", slug},
          {"displayName", display_name},
          {"apiBaseUrl", "https://" + slug + "-api.zarvel.app/v1"},
          {"oidcIssuer", "https://" + slug + "-auth.zarvel.app/oidc"},
          {"hubUrl", "https://" + slug + ".zarvel.app"},
          {"customDomains", nlohmann::json::array()},
          {"adoptedAt", 812345678.5}};
}

// A firm on its own domain outside the fleet.
inline nlohmann::json custom_firm_json() {
  return {{"slug", "acme"},
          {"displayName", "Acme CPA"},
          {"apiBaseUrl", "https://api.acme-cpa.com/v1"},
          {"oidcIssuer", "https://auth.acme-cpa.com/oidc"},
          {"hubUrl", "https://hub.acme-cpa.com/"},
          {"customDomains", {"api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"}},
          {"adoptedAt", 812345678}};
}

inline tq::platform::DefaultsData bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline void store_firm(const tq::platform::DefaultsSuite& defaults, const nlohmann::json& firm) {
  defaults.set_object("zarvel.firm", bytes_of(firm.dump()));
}

class ListedConfirmations final : public FirmConfirmations {
 public:
  explicit ListedConfirmations(std::optional<std::vector<std::string>> hosts) : hosts_(std::move(hosts)) {}
  std::optional<std::vector<std::string>> read_confirmed_hosts(const std::string& slug) const override {
    asked_for.push_back(slug);
    return hosts_;
  }
  mutable std::vector<std::string> asked_for;

 private:
  std::optional<std::vector<std::string>> hosts_;
};

}  // namespace zarvel::drive::testing
