// The extension's start-up and its one core: the data directory, the settings the core is
// built from, and a core that cannot open.

#include "zarvel/drive/core_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/bridge_fixture.hpp"

namespace zarvel::drive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::custom_firm_json;
using testing::fleet_firm_json;
using testing::store_firm;
using tq::FfiError;

// The real core's own message when it gets a firm domain but no slug. Tests that expect it build
// with TqCore::create instead of a substitute.
const std::string no_firm_reason = "firm_domain was given without firm_slug";

std::string text(const fp::Error& error, std::string_view key) {
  const auto found = error.user_info.find(key);
  return found == error.user_info.end() ? "<none>" : found->second;
}

// Opens a real core in the data directory the bridge chose, without the firm binding (nothing
// in these tests talks to a service).
tq::Result<std::shared_ptr<tq::TqCore>> local_core(tq::TqConfig config) {
  return tq::TqCore::create(tq::TqConfig{.api_base_url = "https://api.example.com",
                                         .oidc_issuer = "https://auth.example.com",
                                         .oidc_client_id = "desktop",
                                         .data_dir = config.data_dir});
}

// Fails each time with a reason the tests can recognise in the bridge's answer.
tq::Result<std::shared_ptr<tq::TqCore>> refused(tq::TqConfig) { return std::unexpected(FfiError::rejected("boom")); }

// The fixture's environment() wraps the function that builds a core. opened() lists the settings
// each attempt was given, so its size counts the builds, and now_ is the clock the bridge reads,
// which tests move by hand.
class CoreBridgeTest : public testing::BridgeFixture {};

TEST_F(CoreBridgeTest, WithoutAnAdoptedFirmTheCoreRefusesTheSettings) {
  CoreBridge bridge(environment(&tq::TqCore::create));
  const auto data_dir = container() / "drive" / "firms" / "none";
  EXPECT_TRUE(fs::is_directory(data_dir)) << "made at start-up";
  // The directory and this variable are checked before core() is first called, so the constructor
  // must have set them up. The variable belongs to the whole process: a later bridge replaces what
  // an earlier one set.
  EXPECT_EQ(std::getenv("TQ_REFRESH_LOCK_PATH"), (data_dir / "oidc-refresh.lock").string());

  const auto core = bridge.core();

  ASSERT_FALSE(core);
  EXPECT_TRUE(core.error().is("NSFileProviderErrorDomain", -1004));
  EXPECT_EQ(text(core.error(), "NSLocalizedDescription"), "The Zarvel Drive can't open its data on this Mac.");
  EXPECT_EQ(text(core.error(), "NSLocalizedFailureReason"), no_firm_reason);
  EXPECT_EQ(text(core.error(), "NSLocalizedRecoverySuggestion"),
            "Open Zarvel \u2192 Settings \u2192 Setup and choose \"Reset Drive data\".");
  const auto settings = bridge.make_settings();
  // Endpoints and slug are empty while the domain is still given. That pairing is what makes the
  // core refuse, so an extension without a firm cannot end up with a working core.
  EXPECT_EQ(settings, (DriveCoreSettings{.api_base_url = "",
                                         .oidc_issuer = "",
                                         .oidc_client_id = "desktop",
                                         .data_dir = data_dir.string(),
                                         .keychain_service = "com.zarvel.desktop",
                                         .keychain_access_group = "group.com.zarvel.desktop.drive",
                                         .firm_slug = std::nullopt,
                                         .firm_domain = "zarvel.app",
                                         .firm_custom_domains = std::nullopt,
                                         .product_name = "Zarvel"}));
  // The failure is also written to the defaults, as its reason and the time on the fixture's
  // clock.
  EXPECT_EQ(defaults().string_for_key("drive.coreOpenFailure"), no_firm_reason);
  EXPECT_EQ(defaults().date_for_key("drive.coreOpenFailureAt"), now_.load());
  EXPECT_EQ(bridge.root_display_name(), "Zarvel");
}

TEST_F(CoreBridgeTest, AnAdoptedFleetFirmNamesTheDataDirectoryTheRootAndTheCoresBinding) {
  store_firm(defaults(), fleet_firm_json("acme", "Acme CPA"));
  CoreBridge bridge(environment(&local_core));

  ASSERT_TRUE(bridge.core());

  const auto data_dir = container() / "drive" / "firms" / "acme";
  ASSERT_EQ(opened().size(), 1u);
  const auto config = opened().front();
  EXPECT_EQ(config.data_dir, data_dir.string());
  EXPECT_EQ(config.api_base_url, "https://acme-api.zarvel.app/v1");
  EXPECT_EQ(config.oidc_issuer, "https://acme-auth.zarvel.app/oidc");
  EXPECT_EQ(config.firm_slug, "acme");
  EXPECT_EQ(config.firm_domain, "zarvel.app");
  // A fleet firm passes no list at all, which is not the same as an empty list.
  EXPECT_EQ(config.firm_custom_domains, std::nullopt);
  EXPECT_EQ(bridge.root_display_name(), "Acme CPA");
  EXPECT_EQ(std::getenv("TQ_REFRESH_LOCK_PATH"), (data_dir / "oidc-refresh.lock").string());
}

TEST_F(CoreBridgeTest, AnUnconfirmedHostKeepsTheFolderAndNameButWithholdsTheBinding) {
  store_firm(defaults(), custom_firm_json());
  CoreBridge bridge(environment(&tq::TqCore::create));

  const auto settings = bridge.make_settings();

  // The folder and the name need only a valid record, while the slug and the endpoints need its
  // hosts confirmed too. Until then the core gets the same empty binding as without a firm and
  // refuses with the same reason.
  EXPECT_EQ(settings.data_dir, (container() / "drive" / "firms" / "acme").string());
  EXPECT_EQ(bridge.root_display_name(), "Acme CPA");
  EXPECT_EQ(settings.firm_slug, std::nullopt);
  EXPECT_EQ(settings.api_base_url, "");
  EXPECT_EQ(text(bridge.core().error(), "NSLocalizedFailureReason"), no_firm_reason);

  // The first bridge keeps its refusal. The confirmations are replaced before a second environment
  // is made, and the new bridge then gets the full binding from the unchanged record.
  confirmations_ = std::make_shared<testing::ListedConfirmations>(
      std::vector<std::string>{"api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"});
  CoreBridge confirmed(environment(&tq::TqCore::create));
  const auto bound = confirmed.make_settings();
  EXPECT_EQ(bound.firm_slug, "acme");
  EXPECT_EQ(bound.api_base_url, "https://api.acme-cpa.com/v1");
  EXPECT_EQ(bound.firm_custom_domains,
            (std::vector<std::string>{"api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"}));
}

TEST_F(CoreBridgeTest, ASlugThatIsNoPlainLabelNeverNamesAFolder) {
  // Used as they are, "../x" would lead out of firms to drive/x and "a/b" would make a folder
  // inside firms/a. Each slug must fall back to "none", the folder used without a firm.
  for (const auto* slug : {"../x", "a/b", "..", "Acme Corp"}) {
    SCOPED_TRACE(slug);
    auto record = custom_firm_json();
    record["slug"] = slug;
    store_firm(defaults(), record);
    CoreBridge bridge(environment(&refused));
    EXPECT_EQ(bridge.drive_data_directory(), (container() / "drive" / "firms" / "none").string());
  }
  // The directory is made when the bridge is constructed, so a slug that had slipped through would
  // have left one of these two folders behind.
  EXPECT_FALSE(fs::exists(container() / "drive" / "x"));
  EXPECT_FALSE(fs::exists(container() / "drive" / "firms" / "a"));
}

TEST_F(CoreBridgeTest, WithoutAContainerTheDataLivesInApplicationSupport) {
  // Must be set before the bridge is made, because the constructor already chooses and creates the
  // directory.
  has_container_ = false;
  CoreBridge bridge(environment(&refused));
  const auto expected = application_support() / "com.zarvel.desktop" / "drive" / "firms" / "none";
  EXPECT_EQ(bridge.drive_data_directory(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(CoreBridgeTest, AFirmAdoptedAfterStartUpGetsItsOwnDirectoryAndRefreshLock) {
  CoreBridge bridge(environment(&local_core));
  // Stored after the constructor has settled on "none". core() has to read the record again and
  // move both the data directory and the refresh lock; otherwise the firm's data would land in the
  // folder for no firm.
  store_firm(defaults(), fleet_firm_json("acme"));

  ASSERT_TRUE(bridge.core());

  const auto data_dir = container() / "drive" / "firms" / "acme";
  EXPECT_EQ(opened().front().data_dir, data_dir.string());
  EXPECT_EQ(std::getenv("TQ_REFRESH_LOCK_PATH"), (data_dir / "oidc-refresh.lock").string());
}

TEST(ResolveEndpoints, ForcedAcceptableOverridesReplaceTheAdoptedEndpoints) {
  tq::testing::TempFolder temp;
  const tq::platform::DefaultsSuite defaults(temp.file("prefs.json"), temp.file("managed.json"));
  const auto firm = decode_firm_row(testing::bytes_of(fleet_firm_json().dump()));
  const std::string adopted = "https://acme-api.zarvel.app/v1";
  struct Case {
    std::string name;
    nlohmann::json forced;
    nlohmann::json written;
    std::string api;
  };
  const Case cases[] = {
      {"not forced", nlohmann::json::object(), {{"drive.apiBaseUrl", "https://other.example"}}, adopted},
      {"forced", {{"drive.apiBaseUrl", "https://other.example"}}, nlohmann::json::object(), "https://other.example"},
      {"forced in capitals", {{"drive.apiBaseUrl", "HTTPS://other.example"}}, nlohmann::json::object(),
       "HTTPS://other.example"},
      {"forced equal", {{"drive.apiBaseUrl", adopted}}, nlohmann::json::object(), adopted},
      {"forced http", {{"drive.apiBaseUrl", "http://other.example"}}, nlohmann::json::object(), adopted},
      {"forced without a host", {{"drive.apiBaseUrl", "https:///v1"}}, nlohmann::json::object(), adopted},
      {"forced empty", {{"drive.apiBaseUrl", ""}}, nlohmann::json::object(), adopted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The suite was made before these files were written and serves all the cases, so it has to
    // see each new content.
    tq::testing::write_file(temp.file("managed.json"), c.forced.dump());
    tq::testing::write_file(temp.file("prefs.json"), c.written.dump());
    EXPECT_EQ(resolve_endpoints(defaults, firm).api_base_url, c.api);
    // Forcing the API endpoint leaves the issuer alone: each one is overridden by itself.
    EXPECT_EQ(resolve_endpoints(defaults, firm).oidc_issuer, "https://acme-auth.zarvel.app/oidc");
  }
  tq::testing::write_file(temp.file("managed.json"), R"({"drive.oidcIssuer": "https://sso.example/oidc"})");
  EXPECT_EQ(resolve_endpoints(defaults, std::nullopt).oidc_issuer, "https://sso.example/oidc")
      << "an override stands in for a missing firm";
}

TEST(ResolveEndpoints, TheClientIdIsDesktopUnlessForcedToAnother) {
  tq::testing::TempFolder temp;
  const tq::platform::DefaultsSuite defaults(temp.file("prefs.json"), temp.file("managed.json"));
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "desktop"},
      {R"({"drive.oidcClientId": ""})", "desktop"},
      {R"({"drive.oidcClientId": "desktop"})", "desktop"},
      {R"({"drive.oidcClientId": "mdm-client"})", "mdm-client"},
  };
  for (const auto& [forced, expected] : cases) {
    SCOPED_TRACE(forced);
    tq::testing::write_file(temp.file("managed.json"), forced);
    EXPECT_EQ(resolve_endpoints(defaults, std::nullopt).oidc_client_id, expected);
  }
  tq::testing::write_file(temp.file("managed.json"), "{}");
  // The same key written as an ordinary preference has no effect, so a local setting cannot change
  // the client id.
  defaults.set_object("drive.oidcClientId", std::string("written-not-forced"));
  EXPECT_EQ(resolve_endpoints(defaults, std::nullopt).oidc_client_id, "desktop");
}

TEST_F(CoreBridgeTest, AFailedBuildIsAnsweredFromMemoryForTenSeconds) {
  CoreBridge bridge(environment(&refused));
  const auto failed_at = now_.load();
  ASSERT_FALSE(bridge.core());

  // Nine seconds is still inside the period, so the reason comes from memory and the number of
  // builds stays at one.
  now_ = failed_at + 9s;
  const auto again = bridge.core();
  ASSERT_FALSE(again);
  EXPECT_EQ(text(again.error(), "NSLocalizedFailureReason"), "boom");
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_EQ(defaults().date_for_key("drive.coreOpenFailureAt"), failed_at) << "the memo writes nothing";

  // The failure now lies an hour ahead of the clock. Its age is negative and so below ten seconds,
  // which means a clock that is set back holds off the next build until it catches up.
  now_ = failed_at - 1h;
  EXPECT_FALSE(bridge.core());
  EXPECT_EQ(opened().size(), 1u) << "a failure stamped in the future counts as recent";

  // At exactly ten seconds the period is over: a second build runs, fails and stamps its own time.
  now_ = failed_at + 10s;
  EXPECT_FALSE(bridge.core());
  EXPECT_EQ(opened().size(), 2u);
  EXPECT_EQ(defaults().date_for_key("drive.coreOpenFailureAt"), failed_at + 10s);
}

TEST_F(CoreBridgeTest, ASuccessfulBuildClearsTheRecordedFailure) {
  bool fail = true;
  // `fail` is captured by reference, so the test can switch the same bridge from failing to
  // succeeding.
  CoreBridge bridge(environment([&](tq::TqConfig config) { return fail ? refused(config) : local_core(config); }));
  ASSERT_FALSE(bridge.core());
  fail = false;
  // Without this step the remembered failure would still answer and no second build would run.
  now_ = now_.load() + 10s;

  const auto core = bridge.core();

  ASSERT_TRUE(core);
  EXPECT_FALSE(defaults().object_for_key("drive.coreOpenFailure"));
  EXPECT_FALSE(defaults().object_for_key("drive.coreOpenFailureAt"));
  EXPECT_EQ(bridge.core().value(), *core) << "built once, kept for the process";
  // One failed build and one that succeeded; the further call of core() returned the same object
  // without a third.
  EXPECT_EQ(opened().size(), 2u);
}

TEST_F(CoreBridgeTest, ALoneFailureDateIsLeftInPlace) {
  // Only the date is stored, without a reason. A successful build clears both keys when a reason
  // is there, as the test before shows, but leaves a date that stands alone.
  defaults().set_object("drive.coreOpenFailureAt", now_.load());
  CoreBridge bridge(environment(&local_core));
  ASSERT_TRUE(bridge.core());
  EXPECT_EQ(defaults().date_for_key("drive.coreOpenFailureAt"), now_.load());
}

TEST_F(CoreBridgeTest, TheFailureReasonByKindOfCoreError) {
  // The device_required text is replaced by a sentence for the user, failed and conflict errors
  // give their own message, and kinds that carry no message give the name of their kind.
  const std::pair<FfiError, std::string> cases[] = {
      {FfiError::not_registered("device_required: ask IT"),
       "This Mac is not registered with Zarvel. Open the app for details."},
      {FfiError::failed("io: disk full"), "io: disk full"},
      {FfiError::conflict("c"), "c"},
      {FfiError::device_revoked(), "DeviceRevoked"},
      {FfiError::unauthenticated(), "Unauthenticated"},
      {FfiError::anchor_expired(), "AnchorExpired"},
  };
  for (const auto& [error, reason] : cases) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(core_error_text(error), reason);
  }
}

TEST_F(CoreBridgeTest, AFaultWhileBuildingIsAnsweredAsTheCoreOpenError) {
  // Throws instead of returning an error. The bridge has to catch it and answer with the same code
  // as for a refused core, taking the reason from what(), so that no exception leaves core().
  CoreBridge bridge(environment([](tq::TqConfig) -> tq::Result<std::shared_ptr<tq::TqCore>> {
    throw std::runtime_error("database exploded");
  }));
  const auto core = bridge.core();
  ASSERT_FALSE(core);
  EXPECT_TRUE(core.error().is("NSFileProviderErrorDomain", -1004));
  EXPECT_EQ(text(core.error(), "NSLocalizedFailureReason"), "database exploded");
}

TEST_F(CoreBridgeTest, ConcurrentFirstRequestsWaitForOneBuild) {
  CoreBridge bridge(environment([](tq::TqConfig config) {
    // Keeps the first build busy long enough for the other requests to arrive while it runs.
    std::this_thread::sleep_for(50ms);
    return refused(std::move(config));
  }));
  std::vector<std::jthread> requests;
  for (int i = 0; i < 4; ++i) requests.emplace_back([&] { EXPECT_FALSE(bridge.core()); });
  // Destroying a jthread joins it, so all four requests have ended before the builds are counted.
  // The clock stands still, so the ones that waited are answered from the remembered failure
  // instead of building again.
  requests.clear();
  EXPECT_EQ(opened().size(), 1u);
}

}  // namespace
}  // namespace zarvel::drive
