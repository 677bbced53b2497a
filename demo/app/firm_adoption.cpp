/*
 * Prepares the state on disk that the Drive reads: a private container folder and a JSON record of
 * the firm in the shared defaults. The record's hosts are all derived from the slug and the fleet
 * domain. After writing, the record is read back through the Drive's own validity check, so a bad
 * slug shows up here and not later in the extension. Failures come back as text for the caller to
 * print.
 */
#include "firm_adoption.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "tq/platform/date.hpp"
#include "tq/platform/user_folders.hpp"
#include "zarvel/drive/adopted_firm.hpp"
#include "zarvel/drive/drive_identity.hpp"
#include "zarvel/drive/shared_defaults.hpp"

namespace zarvel::demo {

namespace {

nlohmann::json fleet_firm_record(const std::string& slug, const std::string& display_name) {
  const std::string fleet(drive::fleet_domain);
  const auto now = tq::platform::time_interval_since_reference_date(std::chrono::system_clock::now());
  return {{"slug", slug},
          {"displayName", display_name},
          {"apiBaseUrl", "https://" + slug + "-api." + fleet + "/v1"},
          {"oidcIssuer", "https://" + slug + "-auth." + fleet + "/oidc"},
          {"hubUrl", "https://" + slug + "." + fleet + "/"},
          {"customDomains", nlohmann::json::array()},
          {"adoptedAt", now}};
}

}  // namespace

std::expected<std::filesystem::path, std::string> create_app_group_container() {
  const auto data = tq::platform::user_data_folder();
  if (!data) return std::unexpected("there is no user data folder (set HOME or XDG_DATA_HOME)");
  const auto container = *data / "group-containers" / std::string(drive::app_group);
  std::filesystem::path partial;
  for (const auto& part : container) {
    // Grows by one part each turn: "/", "/home", "/home/ada" and so on. A folder that exists
    // already is accepted and keeps its mode, so running this again succeeds; only new folders get
    // 0700.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("cannot create " + partial.string() + ": " + std::strerror(errno));
    }
  }
  return container;
}

std::expected<void, std::string> adopt_fleet_firm(const std::string& slug, const std::string& display_name) {
  const auto defaults = drive::shared_defaults();
  const auto record = fleet_firm_record(slug, display_name).dump();
  // The JSON is stored as raw bytes, not as a string value.
  if (!defaults.set_object("zarvel.firm", tq::platform::DefaultsData(record.begin(), record.end()))) {
    return std::unexpected("cannot write the shared defaults");
  }
  if (!drive::stored_valid_firm(defaults, drive::fleet_domain)) {
    return std::unexpected("the Drive would not accept the firm \"" + slug + "\": " + record);
  }
  return {};
}

}  // namespace zarvel::demo
