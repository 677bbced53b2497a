// The extension end to end, driven as the framework drives it, against the fake service's
// Drive with the app's core and the extension's core on one data directory.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/drive_extension_fixture.hpp"
#include "tq/platform/keychain_data_protection.hpp"
#include "zarvel/drive/drive_enumerator.hpp"
#include "zarvel/drive/sync_anchor.hpp"

namespace zarvel::drive {
namespace {

using testing::Listing;
using testing::SeenItem;
using tq::testing::Reply;

const std::string root(fp::root_container_item_identifier);
const std::string working_set(fp::working_set_container_item_identifier);
const std::string trash(fp::trash_container_item_identifier);

// For listings and change enumerations, whose error is optional: an empty one is the success.
std::string code_of(const std::optional<fp::Error>& error) {
  return error ? testing::describe(*error) : "no error";
}

// The map is walked in key order, so expected lists are written sorted, whatever order the items
// arrived in.
std::vector<std::string> ids_of(const std::map<std::string, SeenItem>& items) {
  std::vector<std::string> ids;
  for (const auto& [id, item] : items) ids.push_back(id);
  return ids;
}

// Most tests here share an order: fill the fake Drive, let the app adopt the firm, start the
// extension, then list the root. That last step pulls the Drive into the projection, which later
// look-ups and change enumerations read.
class DriveExtensionTest : public testing::DriveExtensionFixture {};

TEST_F(DriveExtensionTest, StartUpWithAnAdoptedFirmListsTheFirmsClients) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();

  // The root is the firm's without building a core.
  const auto root_item = driver_->look_up(root);
  ASSERT_TRUE(root_item.answer);
  EXPECT_EQ(root_item.answer->filename, "Acme CPA");
  EXPECT_EQ(root_item.answer->capabilities, fp::allows_reading);
  // Has to be checked before the listing below, because the listing is what opens the core.
  EXPECT_TRUE(world_.opened().empty());

  const auto listing = driver_->list(root);

  EXPECT_EQ(code_of(listing.error), "no error");
  EXPECT_EQ(listing.filenames(), (std::vector<std::string>{"Jones", "Smith"}));
  // Guards front(), and shows that one listing opens a single core.
  ASSERT_EQ(world_.opened().size(), 1u);
  const auto settings = world_.opened().front();
  EXPECT_EQ(settings.data_dir, data_dir().string()) << "the app's directory";
  EXPECT_EQ(settings.firm_slug, "acme");
  EXPECT_EQ(settings.api_base_url, "https://acme-api.zarvel.app/v1");
  EXPECT_EQ(driver_->events().back(), "finishEnumeratingUpToPage nil");
  // The app's core sees the projection the extension's pull filled.
  EXPECT_EQ(app_core_->enumerate_children("").value().size(), 2u);
}

TEST_F(DriveExtensionTest, StartUpWithoutAnAdoptedFirmAnswersTheCoreOpenError) {
  start_extension();

  const auto root_item = driver_->look_up(root);
  const auto listing = driver_->list(root);
  const auto lookup = driver_->look_up("d1");

  ASSERT_TRUE(root_item.answer);
  // With no firm adopted the root still has a name, a fixed one, although neither the listing nor
  // the look-up of d1 can be answered.
  EXPECT_EQ(root_item.answer->filename, "Zarvel");
  EXPECT_EQ(code_of(listing.error), "NSFileProviderErrorDomain -1004");
  EXPECT_EQ(listing.error->user_info.at("NSLocalizedFailureReason"), "firm_domain was given without firm_slug");
  ASSERT_FALSE(lookup.answer);
  EXPECT_EQ(lookup.answer.error().user_info.at("NSLocalizedFailureReason"), "firm_domain was given without firm_slug");
  // The listing and the look-up both need the core, but the test leaves the clock alone, so the
  // second gets the remembered failure without another attempt.
  EXPECT_EQ(world_.opened().size(), 1u) << "the second request within 10 s is answered from memory";
  // The same reason is also kept in the defaults, outside the errors given to the framework.
  EXPECT_EQ(world_.defaults().string_for_key("drive.coreOpenFailure"), "firm_domain was given without firm_slug");
  EXPECT_EQ(world_.opened().front().data_dir, data_dir("none").string());
}

TEST_F(DriveExtensionTest, HostsOutsideTheFleetCountOnceTheUserConfirmedThemInTheKeychain) {
  using tq::platform::DataProtectionKeychain;
  // Names the entry the confirmations object is expected to read: the service and group match
  // those passed to it below, and the account ends in the firm's slug.
  const tq::platform::GenericPasswordQuery confirmation{"com.zarvel.desktop", "firm_confirmed_hosts.acme",
                                                         "group.com.zarvel.desktop.drive"};
  const std::string hosts = R"(["api.acme-cpa.com","auth.acme-cpa.com","hub.acme-cpa.com"])";
  two_clients();
  app_adopts_firm_and_registers(testing::custom_firm_json());
  // Replaces the fixture's confirmations with ones that read the keychain, before the extension
  // starts, so that the first listing already depends on them.
  world_.confirmations_ = std::make_shared<KeychainFirmConfirmations>("com.zarvel.desktop", "group.com.zarvel.desktop.drive");
  start_extension();

  // Hosts that aren't confirmed leave the core unopened, with the same reason as when no firm is
  // adopted.
  const auto unconfirmed = driver_->list(root);
  ASSERT_EQ(code_of(unconfirmed.error), "NSFileProviderErrorDomain -1004");
  EXPECT_EQ(unconfirmed.error->user_info.at("NSLocalizedFailureReason"), "firm_domain was given without firm_slug");
  EXPECT_EQ(driver_->look_up(root).answer->filename, "Acme CPA") << "the record is valid, only unconfirmed";

  ASSERT_EQ(DataProtectionKeychain::for_this_process().add(confirmation, std::vector<std::uint8_t>(hosts.begin(), hosts.end())),
            tq::platform::kErrSecSuccess);
  // Moves the clock by exactly the 10 seconds for which a failed opening is remembered. Without
  // this the next listing would repeat the old error even though the hosts are now confirmed.
  world_.now_ = world_.now_.load() + std::chrono::seconds(10);
  const auto confirmed = driver_->list(root);
  // Removed straight after the listing, ahead of the checks, so that the entry doesn't linger and
  // confirm the hosts for another test.
  DataProtectionKeychain::for_this_process().remove(confirmation);

  EXPECT_EQ(code_of(confirmed.error), "no error");
  EXPECT_EQ(confirmed.filenames(), (std::vector<std::string>{"Jones", "Smith"}));
  // The failed attempt was recorded too, so the settings that worked are the last ones, not the
  // first.
  const auto settings = world_.opened().back();
  EXPECT_EQ(settings.firm_slug, "acme");
  EXPECT_EQ(settings.api_base_url, "https://api.acme-cpa.com/v1");
  EXPECT_EQ(settings.firm_custom_domains,
            (std::vector<std::string>{"api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"}));
}

TEST_F(DriveExtensionTest, AClientFolderIsListedInPagesOfAtLeastTwoHundred) {
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  // With the folder f1 this makes 450 children. Numbering from 1000 gives every name four digits,
  // so text order and number order agree and "Doc 1000.pdf" comes right after the folder.
  for (int i = 0; i < 449; ++i) {
    drive_->add_item(document("d" + std::to_string(i), "smith", "Doc " + std::to_string(1000 + i) + ".pdf"));
  }
  // The service's own page size is smaller than any batch expected below, so batches must not
  // simply mirror the pages pulled.
  drive_->set_snapshot_page_size(100);
  app_adopts_firm_and_registers();
  start_extension();
  ASSERT_FALSE(driver_->list(root).error);

  // No suggestion and 50 are both raised to 200, giving 200, 200 and 50. A suggestion of 500 holds
  // everything, and 450 fits exactly, which must not produce an empty batch at the end.
  const struct {
    std::optional<std::int64_t> suggested;
    std::vector<std::size_t> batches;
  } cases[] = {{std::nullopt, {200, 200, 50}}, {50, {200, 200, 50}}, {500, {450}}, {450, {450}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested.value_or(-1));
    const auto listing = driver_->list("smith", c.suggested);
    EXPECT_EQ(code_of(listing.error), "no error");
    EXPECT_EQ(listing.batch_sizes(), c.batches);
    EXPECT_EQ(listing.items().front().filename, "Tax") << "folders first";
    EXPECT_EQ(listing.items()[1].filename, "Doc 1000.pdf");
  }
  // An empty folder still has to finish normally, as the event checked next confirms.
  EXPECT_EQ(driver_->list("f1").batch_sizes(), std::vector<std::size_t>{}) << "an empty folder: no batch, no error";
  EXPECT_EQ(driver_->events().back(), "finishEnumeratingUpToPage nil");
}

TEST_F(DriveExtensionTest, TheWorkingSetFollowsTheFeedByAnchor) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();
  // Finder shows the Drive's root first; the working set then starts from the anchor after it.
  ASSERT_FALSE(driver_->list(root).error);

  driver_->sync_working_set();
  EXPECT_EQ(ids_of(driver_->working_set()), (std::vector<std::string>{"d1", "d2", "f1", "jones", "smith"}));
  EXPECT_EQ(driver_->working_set().at("d1").parent, "f1");
  EXPECT_EQ(driver_->working_set().at("smith").capabilities, 3u);

  // One change of each sort, so that the next sync has to report an update, a new item and a
  // deletion together.
  drive_->rename_item("d1", "Q1 final.pdf");
  drive_->add_item(document("d3", "jones", "Deed.pdf"));
  drive_->trash_item("d2");
  // The app tells the framework the working set changed; the host enumerates its changes.
  const auto manager = fp::Manager::manager_for_domain(domain_);
  ASSERT_NE(manager, nullptr);
  manager->signal_enumerator_for_container_item_identifier(working_set, [](std::optional<fp::Error>) {});
  EXPECT_EQ(driver_->signalled(), std::vector<std::string>{working_set});
  // Clears what the first sync recorded, so that the positions checked below count from the second
  // one.
  driver_->clear_events();

  driver_->sync_working_set();

  EXPECT_EQ(driver_->working_set_listings(), 1) << "followed by anchor, not listed again";
  EXPECT_EQ(ids_of(driver_->working_set()), (std::vector<std::string>{"d1", "d3", "f1", "jones", "smith"}));
  EXPECT_EQ(driver_->working_set().at("d1").filename, "Q1 final.pdf");
  const auto events = driver_->events();
  // The checks below index into the events; the least expected is a deletion call, an update call
  // and the finish.
  ASSERT_GE(events.size(), 3u);
  // Deletions are reported ahead of updates. The update is matched by its prefix only, so the
  // order of ids inside it is left open.
  EXPECT_EQ(events[0], "didDeleteItems [d2]");
  EXPECT_TRUE(events[1].starts_with("didUpdateItems [")) << events[1];
  EXPECT_EQ(events.back(), "finishEnumeratingChanges NO");
  // The anchor the framework now holds is the service's latest, so the next sync starts where this
  // one ended.
  EXPECT_EQ(decode_sync_anchor(*driver_->working_set_anchor()), drive_->latest_anchor());

  // Nothing new: no deletion call, an update call with nothing in it.
  driver_->clear_events();
  driver_->sync_working_set();
  EXPECT_EQ(driver_->events(), (std::vector<std::string>{"didUpdateItems []", "finishEnumeratingChanges NO"}));
}

TEST_F(DriveExtensionTest, AnExpiredAnchorMakesTheFrameworkListAfresh) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();
  ASSERT_FALSE(driver_->list(root).error);
  driver_->sync_working_set();
  drive_->rename_item("d1", "A.pdf");
  drive_->rename_item("d1", "B.pdf");
  // The framework's anchor dates from before both renames, so raising the floor to the latest one
  // leaves it too old to follow.
  drive_->raise_floor(drive_->latest_anchor());

  driver_->sync_working_set();

  const auto events = driver_->events();
  EXPECT_NE(std::ranges::find(events, "finishEnumeratingWithError NSFileProviderErrorDomain -1002"), events.end());
  // The first listing and the fresh one; a single sync call both met the error and recovered from
  // it.
  EXPECT_EQ(driver_->working_set_listings(), 2);
  EXPECT_EQ(driver_->working_set().at("d1").filename, "B.pdf");

  // Anchors of 0, 7 and 9 bytes, lengths around eight, get the same code as an expired one, so the
  // framework lists afresh instead of being stuck with an anchor it can't use.
  for (std::size_t length : {0u, 7u, 9u}) {
    const auto changes = driver_->changes_since(working_set, fp::SyncAnchor(length));
    EXPECT_EQ(code_of(changes.error), "NSFileProviderErrorDomain -1002") << length;
  }
}

TEST_F(DriveExtensionTest, LookUpAnswersItemsFromTheProjection) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();
  ASSERT_FALSE(driver_->list(root).error);

  const auto document_item = driver_->look_up("d1");
  ASSERT_TRUE(document_item.answer);
  EXPECT_EQ(document_item.progress_completed, 1);
  EXPECT_EQ(document_item.progress_total, 1);
  EXPECT_EQ(document_item.answer->filename, "Q1.pdf");
  EXPECT_EQ(document_item.answer->parent, "f1");
  EXPECT_EQ(document_item.answer->capabilities, 47u);
  EXPECT_EQ(document_item.answer->document_size, 3);
  EXPECT_EQ(document_item.answer->content_type, "com.adobe.pdf");
  EXPECT_FALSE(document_item.answer->content_version.empty());
  EXPECT_FALSE(document_item.answer->is_downloaded);

  const auto client = driver_->look_up("smith");
  ASSERT_TRUE(client.answer);
  // A client's parent is the framework's root identifier, although the core itself calls the top
  // level by an empty id.
  EXPECT_EQ(client.answer->parent, root);
  EXPECT_EQ(client.answer->capabilities, 3u);

  // The working set and the trash are containers the framework knows, yet looking them up as items
  // must fail exactly as an unknown id does. The progress still completes.
  for (const auto& unknown : {std::string("nope"), working_set, trash}) {
    SCOPED_TRACE(unknown);
    const auto missing = driver_->look_up(unknown);
    ASSERT_FALSE(missing.answer);
    EXPECT_EQ(testing::describe(missing.answer.error()), "NSFileProviderErrorDomain -1005");
    EXPECT_TRUE(missing.answer.error().user_info.empty());
    EXPECT_EQ(missing.progress_completed, 1);
  }
}

TEST_F(DriveExtensionTest, TheTrashAndUnknownFoldersAreRefusedOnceTheDriveIsAnchored) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();

  // Before the first pull an unknown folder can't be told from one not yet seen, so it lists as
  // empty. Once the root has been listed, the same id is an error.
  const auto before = driver_->list("f-unknown");
  EXPECT_EQ(code_of(before.error), "no error") << "nothing is anchored yet";
  EXPECT_TRUE(before.items().empty());

  ASSERT_FALSE(driver_->list(root).error);
  EXPECT_EQ(code_of(driver_->list("f-unknown").error), "NSFileProviderErrorDomain -1005");
  EXPECT_EQ(code_of(driver_->list(trash).error), "NSCocoaErrorDomain 3328");
  // The anchor is well formed, so the refusal is about the trash itself; a malformed one would
  // bring the code for expired anchors into play.
  EXPECT_EQ(code_of(driver_->changes_since(trash, encode_sync_anchor(1)).error), "NSCocoaErrorDomain 3328");
  const auto anchor = driver_->current_anchor(root);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(decode_sync_anchor(*anchor), drive_->latest_anchor());
}

TEST_F(DriveExtensionTest, AFailedPullShowsWhatTheProjectionHoldsOrElseTheError) {
  two_clients();
  app_adopts_firm_and_registers();
  start_extension();
  // Service unavailable, not to be retried.
  firm_.always("GET", "/v1/drive/roots", Reply::json(503, "{}"));

  EXPECT_EQ(code_of(driver_->list(root).error), "NSFileProviderErrorDomain -1004") << "nothing to show";

  // Resetting the firm ends the canned 503. The fake Drive is then built again and filled again,
  // since a new one holds no clients.
  firm_.reset();
  drive_ = std::make_unique<tq::testing::FakeDrive>(firm_, "/v1");
  two_clients();
  ASSERT_FALSE(driver_->list(root).error);
  // Once anchored, a pull follows the change feed instead of fetching the roots, so this is the
  // request that has to fail now.
  firm_.always("GET", "/v1/drive/changes", Reply::json(503, "{}"));

  const auto listing = driver_->list(root);
  EXPECT_EQ(code_of(listing.error), "no error");
  EXPECT_EQ(listing.filenames(), (std::vector<std::string>{"Jones", "Smith"}));
}

TEST_F(DriveExtensionTest, TheWorkingSetWalkIsBreadthFirstAndCapped) {
  two_clients();
  drive_->add_item(folder("f2", "smith", "Payroll", "f1"));
  app_adopts_firm_and_registers();
  // No extension is started: the walk runs on the app's core, which needs a pull first to have
  // anything to walk.
  ASSERT_TRUE(app_core_->sync_down().get());

  const auto all = working_set_items(100, *app_core_);
  const auto three = working_set_items(3, *app_core_);

  ASSERT_TRUE(all && three);
  std::vector<std::string> ids;
  for (const auto& item : *all) ids.push_back(item.id);
  // Level by level: the clients, then d2 under jones and f1 under smith, then the contents of f1
  // with the folder f2 ahead of the document d1. A depth-first walk would put f2 and d1 straight
  // after f1 only by luck of this data, but would place d2 before smith.
  EXPECT_EQ(ids, (std::vector<std::string>{"jones", "smith", "d2", "f1", "f2", "d1"}));
  // The first argument is the cap: 100 leaves room for all six items, while 3 cuts the walk short
  // without an error.
  EXPECT_EQ(three->size(), 3u);
}

}  // namespace
}  // namespace zarvel::drive
