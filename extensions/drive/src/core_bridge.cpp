/*
 * Builds the process's one Drive core and remembers how that went. Constructing the bridge picks
 * the data directory, publishes the refresh lock's path and starts logging; the core itself opens
 * on the first call of core(), which gathers firm, endpoints and directory into settings. Success
 * is kept in the bridge, while a failure is kept briefly there and also written to the shared
 * defaults. The folder and the display name follow the stored valid firm, whereas the core's
 * endpoints and slug also need the keychain confirmations.
 */
#include "zarvel/drive/core_bridge.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <tq/logging.hpp>

#include "ascii.hpp"
#include "tq/platform/system_log.hpp"
#include "tq/platform/url_components.hpp"
#include "tq/platform/user_folders.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/drive_identity.hpp"
#include "zarvel/drive/firm_hosts.hpp"
#include "zarvel/drive/shared_defaults.hpp"

namespace zarvel::drive {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// For this long after a failed opening core() repeats the stored error instead of trying again, so
// a burst of framework requests does not reopen the core each time.
constexpr auto failure_memo = 10s;
constexpr std::string_view no_firm_folder = "none";
constexpr std::string_view default_client_id = "desktop";
constexpr std::string_view refresh_lock_file = "oidc-refresh.lock";
constexpr std::string_view api_base_url_key = "drive.apiBaseUrl";
constexpr std::string_view oidc_issuer_key = "drive.oidcIssuer";
constexpr std::string_view oidc_client_id_key = "drive.oidcClientId";
constexpr std::string_view core_open_failure_key = "drive.coreOpenFailure";
constexpr std::string_view core_open_failure_at_key = "drive.coreOpenFailureAt";

// The stored slug names a folder only when it is a plain label, so that no record can point
// the data directory anywhere else ("../x" names no folder outside the container).
std::string firm_folder(const std::optional<FirmRow>& firm) {
  // Only the check is lowercased: the slug "Acme" passes as "acme" and the folder is still named
  // "Acme". Without a valid firm the folder is "none".
  if (!firm || !is_valid_label(ascii_lowercased(firm->slug))) return std::string(no_firm_folder);
  return firm->slug;
}

// Creates the missing folders of the path, private to the user like the core's own folders.
void create_private_folders(const fs::path& folder) {
  // mkdir does not create missing parents, so the path is built up one component at a time from
  // the root. The mode applies only to folders created here; existing ones keep theirs.
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);  // an existing folder answers EEXIST; other failures surface in the core
  }
}

// The refresh lock lies in the data directory, so that the app and the extension, working in
// the same directory, take the same lock.
void set_refresh_lock_path(const std::string& data_dir) {
  const auto path = fs::path(data_dir) / refresh_lock_file;
  ::setenv("TQ_REFRESH_LOCK_PATH", path.c_str(), 1);
}

// A stored value replaces the adopted one only when it is forced, that is, set by device
// management; a value merely written to the defaults is ignored. Without a firm the adopted value
// is empty, and so is the result unless an override applies.
std::string overridden(const tq::platform::DefaultsSuite& defaults, std::string_view key, const std::string& adopted) {
  const auto stored = defaults.string_for_key(key);
  const bool forced = defaults.object_is_forced_for_key(key);
  if (stored && !stored->empty() && *stored != adopted && forced && is_acceptable_override(*stored)) return *stored;
  return adopted;
}

std::string client_id(const tq::platform::DefaultsSuite& defaults) {
  const auto stored = defaults.string_for_key(oidc_client_id_key);
  if (stored && !stored->empty() && *stored != default_client_id && defaults.object_is_forced_for_key(oidc_client_id_key)) {
    return *stored;
  }
  return std::string(default_client_id);
}

const std::string& reset_drive_data_suggestion() {
  static const std::string suggestion = "Open Zarvel \u2192 Settings \u2192 Setup and choose \"Reset Drive data\".";
  return suggestion;
}

}  // namespace

tq::TqConfig DriveCoreSettings::config() const {
  return tq::TqConfig{
      .api_base_url = api_base_url,
      .oidc_issuer = oidc_issuer,
      .oidc_client_id = oidc_client_id,
      .data_dir = data_dir,
      .keychain_service = keychain_service,
      .keychain_access_group = keychain_access_group,
      .firm_slug = firm_slug,
      .firm_domain = firm_domain,
      .firm_custom_domains = firm_custom_domains,
      .product_name = product_name,
  };
}

BridgeEnvironment BridgeEnvironment::of_this_system() {
  return {
      .shared_defaults = &zarvel::drive::shared_defaults,
      .group_container = [] { return tq::platform::app_group_container(app_group); },
      .application_support = &tq::platform::application_support_folder,
      .confirmations = std::make_shared<KeychainFirmConfirmations>(std::string(app_bundle_identifier),
                                                                   std::string(keychain_access_group)),
      .now = [] { return std::chrono::system_clock::now(); },
      .open_core = &tq::TqCore::create,
  };
}

// The client id does not depend on the firm: it is "desktop" unless a forced, non-empty value says
// otherwise.
Endpoints resolve_endpoints(const tq::platform::DefaultsSuite& defaults, const std::optional<FirmRow>& firm) {
  const std::string adopted_api = firm ? firm->api_base_url : "";
  const std::string adopted_issuer = firm ? firm->oidc_issuer : "";
  return {overridden(defaults, api_base_url_key, adopted_api), overridden(defaults, oidc_issuer_key, adopted_issuer),
          client_id(defaults)};
}

// Only an https scheme, in any letter case, and a non-empty host are required; the firm's host
// rules are not applied to overrides.
bool is_acceptable_override(const std::string& text) {
  const auto url = tq::platform::UrlComponents::parse(text);
  return url && url->scheme && ascii_lowercased(*url->scheme) == "https" && url->host && !url->host->empty();
}

// The text goes into the user-visible failure reason, the system log and the shared defaults.
// Kinds without a sentence of their own give their bare name.
std::string core_error_text(const tq::FfiError& error) {
  using Kind = tq::FfiError::Kind;
  switch (error.kind()) {
    case Kind::NotRegistered:
      return "This Mac is not registered with Zarvel. Open the app for details.";
    case Kind::Conflict:
    case Kind::Rejected:
    case Kind::Failed:
      return error.message().value_or("");
    case Kind::DeviceRevoked:
      return "DeviceRevoked";
    case Kind::Unauthenticated:
      return "Unauthenticated";
    case Kind::AnchorExpired:
      return "AnchorExpired";
  }
  return error.to_string();
}

fp::Error core_open_error(const std::string& message) {
  auto error = fp::Error::file_provider(fp::server_unreachable);
  error.user_info.emplace(fp::localized_description_key, "The Zarvel Drive can't open its data on this Mac.");
  error.user_info.emplace(fp::localized_failure_reason_key, message);
  error.user_info.emplace(fp::localized_recovery_suggestion_key, reset_drive_data_suggestion());
  return error;
}

// The message key alone tells whether a failure is recorded, so an opening with nothing to clear
// writes nothing to the defaults.
void clear_core_open_failure(const tq::platform::DefaultsSuite& defaults) {
  if (!defaults.object_for_key(core_open_failure_key)) return;
  defaults.remove_object_for_key(core_open_failure_key);
  defaults.remove_object_for_key(core_open_failure_at_key);
}

std::shared_ptr<CoreBridge> CoreBridge::shared() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all get the same bridge.
  static const auto bridge = std::make_shared<CoreBridge>(BridgeEnvironment::of_this_system());
  return bridge;
}

// The directory comes first because both the lock path and the log folder lie in it.
CoreBridge::CoreBridge(BridgeEnvironment environment) : environment_(std::move(environment)) {
  const auto data_dir = drive_data_directory();
  set_refresh_lock_path(data_dir);
  tq::init_logging((fs::path(data_dir) / "logs").string());
}

// Normally "<group container>/drive/firms/<slug>"; without a group container the bundle identifier
// goes in front, as Application Support is shared with other programs. Each call reads the stored
// firm again, so the answer changes when another firm is adopted.
std::string CoreBridge::drive_data_directory() const {
  const auto firm = stored_valid_firm(defaults(), fleet_domain);
  auto relative = fs::path("drive") / "firms" / firm_folder(firm);
  auto base = environment_.group_container();
  if (!base) {
    const auto support = environment_.application_support();
    // Without an Application Support folder the data can only live until the next restart.
    base = support ? *support : fs::temp_directory_path();
    relative = fs::path(app_bundle_identifier) / relative;
  }
  const auto folder = *base / relative;
  create_private_folders(folder);
  return folder.string();
}

DriveCoreSettings CoreBridge::make_settings() const {
  const auto shared = defaults();
  // An unconfirmed firm counts as none here: the core gets no slug and, without overrides, empty
  // endpoints, although the data directory still bears the firm's name.
  const auto firm = load_adopted_firm(shared, fleet_domain, *environment_.confirmations);
  auto endpoints = resolve_endpoints(shared, firm);
  std::optional<std::vector<std::string>> custom_domains;
  if (firm && !firm->custom_domains.empty()) custom_domains = firm->custom_domains;
  return {
      .api_base_url = std::move(endpoints.api_base_url),
      .oidc_issuer = std::move(endpoints.oidc_issuer),
      .oidc_client_id = std::move(endpoints.oidc_client_id),
      .data_dir = drive_data_directory(),
      .keychain_service = std::string(app_bundle_identifier),
      .keychain_access_group = std::string(keychain_access_group),
      .firm_slug = firm ? std::optional(firm->slug) : std::nullopt,
      .firm_domain = std::string(fleet_domain),
      .firm_custom_domains = std::move(custom_domains),
      .product_name = std::string(product_name),
  };
}

std::string CoreBridge::root_display_name() const {
  const auto firm = stored_valid_firm(defaults(), fleet_domain);
  return firm ? firm->display_name : std::string(product_name);
}

std::expected<std::shared_ptr<tq::TqCore>, fp::Error> CoreBridge::core() {
  // The lock stays held while build() runs, so concurrent callers wait for that one attempt and
  // share its outcome instead of opening a second core.
  std::scoped_lock lock(lock_);
  // Once set, the core is never built again by this bridge, so later changes of firm or overrides
  // do not reach it.
  if (built_) return built_;
  // A failure stamped in the future counts as recent.
  if (last_failure_ && environment_.now() - last_failure_->at < failure_memo) {
    return std::unexpected(core_open_error(last_failure_->message));
  }
  return build();
}

std::expected<std::shared_ptr<tq::TqCore>, fp::Error> CoreBridge::build() {
  const auto settings = make_settings();
  // Set again before the core opens, because the firm, and with it the directory, may have changed
  // since the constructor ran.
  set_refresh_lock_path(settings.data_dir);
  auto opened = core_call([&] { return environment_.open_core(settings.config()); });
  const auto shared = defaults();
  if (opened) {
    built_ = std::move(*opened);
    // Success wipes both records of an earlier failure, the one in memory and the one in the
    // shared defaults.
    last_failure_.reset();
    clear_core_open_failure(shared);
    return built_;
  }
  const auto message = core_error_text(opened.error());
  // The memo ends with the process; the copy in the shared defaults outlasts it and can be read by
  // the desktop app.
  last_failure_ = Failure{message, environment_.now()};
  tq::platform::system_log("CoreBridge: the Drive core could not open its data \u2014 " + message);
  shared.set_object(core_open_failure_key, message);
  shared.set_object(core_open_failure_at_key, environment_.now());
  return std::unexpected(core_open_error(message));
}

}  // namespace zarvel::drive
