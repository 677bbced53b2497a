// The refresh of the client list at the end of a pass, end to end against the fake service,
// and the page caps of the feed and of a snapshot.

#include <gtest/gtest.h>

#include "drive_sync_fixture.hpp"
#include "tq/testing/log_capture.hpp"

namespace tq::drived {
namespace {

using namespace testing;

// Fixture for passes run by hand: a test seeds a core with one pull(), swaps the fake's answers,
// and pulls again to see what that one pass changed. Time comes from a manual clock, so the
// refresh of the client list becomes due only when a test moves it. Request counts are compared
// with a baseline taken just before the pass, because seeding has already sent requests of its
// own.
class CoreRootsRefreshTest : public CoreDriveSyncTest {
 protected:
  std::size_t roots_requests() const { return firm_.requests_for("GET", "/v1/drive/roots").size(); }
  // The list as the service gives it at `as_of`: (id, name) pairs.
  void list_clients(std::int64_t as_of, const std::vector<std::pair<std::string, std::string>>& clients) {
    // Ids and names are pasted into the JSON as they are, so they must hold no quotes or
    // backslashes. An empty `clients` gives "roots":[], a readable list that names nobody, which
    // is not the same as a failed reply.
    std::string roots;
    for (const auto& [id, name] : clients) {
      roots += (roots.empty() ? "" : ",") + std::string(R"({"accountId":")") + id + R"(","name":")" + name + R"("})";
    }
    firm_.always("GET", "/v1/drive/roots",
                 Reply::json(200, R"({"asOf":)" + std::to_string(as_of) + R"(,"roots":[)" + roots + "]}"));
  }
  // Makes the refresh due at the end of the next pass.
  void half_an_hour_later() { clock_->advance(30min); }
};

TEST_F(CoreRootsRefreshTest, RenamesAListedClientAndFillsAnEmptyOneRetryingAFailedFetch) {
  two_clients();
  drive_.add_client({.id = "brown", .name = "Brown"});
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto seeded_at = core->drive_sync().current_sync_anchor();
  // Brown's document reaches the service while the feed this core reads passes it by, so the
  // client stays empty here until its tree is read.
  drive_.add_item(document("b1", "brown", "Payslip.pdf"));
  // The empty feed reports the anchor as it stands after Brown's document was added, so the core
  // believes it is up to date. Taking the anchor before add_item() would leave the document ahead
  // of the core.
  firm_.always("GET", "/v1/drive/changes",
               Reply::json(200, R"({"entries":[],"latestAnchor":)" + std::to_string(drive_.latest_anchor()) + "}"));
  list_clients(drive_.latest_anchor(), {{"smith", "Smith"}, {"jones", "Jones & Co"}, {"brown", "Brown"}});
  drive_.fail_snapshots_of("brown", 500);
  const tq::testing::LogCapture log("tq_drived::sync");
  half_an_hour_later();

  auto failed_fetch = pull(*core);

  // A tree that cannot be fetched does not fail the pass. The rename of Jones from the same list
  // still has to land, and Brown stays listed but empty.
  ASSERT_TRUE(failed_fetch) << failed_fetch.error().to_string();
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Brown", "Jones & Co", "Smith"}));
  EXPECT_TRUE(as_set(failed_fetch->changed).contains("jones"));
  EXPECT_TRUE(as_set(since(*core, seeded_at).value().changed).contains("jones")) << "the rename is in the ring";
  EXPECT_TRUE(names_in(*core, "brown").empty());
  EXPECT_EQ(log.lines(spdlog::level::info, "could not fetch a listed client's tree").size(), 1u);

  drive_.fail_snapshots_of("brown", std::nullopt);
  half_an_hour_later();
  auto filled = pull(*core);

  ASSERT_TRUE(filled) << filled.error().to_string();
  EXPECT_EQ(names_in(*core, "brown"), (std::vector<std::string>{"Payslip.pdf"}));
  EXPECT_TRUE(as_set(filled->changed).contains("b1"));
  // Earlier reads of Brown are in this count as well, so the last pass is checked against it and
  // not against a fixed number.
  const auto fetched = snapshots_of("brown");
  half_an_hour_later();
  ASSERT_TRUE(pull(*core));
  EXPECT_EQ(snapshots_of("brown"), fetched) << "a client filled by this core is not read again";
  EXPECT_EQ(snapshots_of("smith"), 1u) << "a client with contents is never read again";
}

TEST_F(CoreRootsRefreshTest, RemovesAClientTheListDropsAndIgnoresAListItCannotRead) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto anchor = core->drive_sync().current_sync_anchor();
  firm_.always("GET", "/v1/drive/roots", Reply::problem(500, "broken", "broken"));
  half_an_hour_later();
  const auto requests = roots_requests();

  // An unreadable list must not be taken for an empty one, or this pass would delete both clients.
  auto unread_list = pull(*core);

  ASSERT_TRUE(unread_list) << unread_list.error().to_string();
  EXPECT_GT(roots_requests(), requests);
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Jones", "Smith"}));
  const auto retried = roots_requests();
  // The clock is not moved here. Only the failed read can have made the list due again, and the
  // same holds for the pass that prunes Jones below.
  ASSERT_TRUE(pull(*core));
  EXPECT_GT(roots_requests(), retried) << "a list that could not be read is due again at once";

  list_clients(anchor, {{"smith", "Smith"}});
  auto pruned = pull(*core);

  ASSERT_TRUE(pruned) << pruned.error().to_string();
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Smith"}));
  EXPECT_TRUE(as_set(pruned->deleted).contains("jones"));
  // d2 is the document under Jones: dropping a client reports its contents as deleted too, not
  // just the client itself.
  EXPECT_TRUE(as_set(pruned->deleted).contains("d2"));
}

TEST_F(CoreRootsRefreshTest, APassStopsAfter500FeedPagesAndTheNextOneResumes) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.set_feed_page_size(1);
  // Each rename moves the anchor by one and fills one page of size 1, so 501 renames need 501
  // pages, one more than a pass may read.
  for (int i = 0; i < 501; ++i) drive_.rename_item("d2", "Lease " + std::to_string(i) + ".pdf");
  const tq::testing::LogCapture log("tq_drived::sync");
  const auto requests = feed_requests();

  auto capped = pull(*core);

  // Reaching the cap is a success with a warning: the anchor is kept at start + 500, so the next
  // pass needs only the last page.
  ASSERT_TRUE(capped) << capped.error().to_string();
  EXPECT_EQ(feed_requests() - requests, 500u);
  EXPECT_EQ(capped->anchor, start + 500);
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 500);
  EXPECT_EQ(log.lines(spdlog::level::warn, "sync_down hit the page cap").size(), 1u);
  EXPECT_NE(log.lines(spdlog::level::warn, "sync_down hit the page cap").at(0).find("pages=500"), std::string::npos);

  auto resumed = pull(*core);

  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_EQ(resumed->anchor, start + 501);
  // The counter runs from 0 to 500, so the name "Lease 500.pdf" can come only from the 501st
  // rename, the one left for the second pass.
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Lease 500.pdf"}));
}

TEST_F(CoreRootsRefreshTest, ASnapshotOf500PagesIsReadWholeAndOneLongerFailsWithoutA501stRequest) {
  drive_.add_client({.id = "big", .name = "Big"});
  drive_.add_client({.id = "bigger", .name = "Bigger"});
  for (int i = 0; i < 500; ++i) drive_.add_item(document("b" + std::to_string(i), "big", std::to_string(i) + ".pdf"));
  for (int i = 0; i < 501; ++i) drive_.add_item(document("c" + std::to_string(i), "bigger", std::to_string(i) + ".pdf"));
  // With one document to a page, 500 documents make exactly 500 pages and 501 need one more. The
  // size is set before the first pull, as that is the pass that reads the snapshots.
  drive_.set_snapshot_page_size(1);
  auto core = make_core();

  auto seeded = pull(*core);

  // Unlike the feed, a snapshot over the cap is an error, and none of the 500 pages already read
  // show up under the client. The client read whole before it is kept, hence done = 1 of 2 with
  // seeding still pending.
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().to_string(), "transport: the snapshot of account bigger ran past 500 pages");
  EXPECT_EQ(snapshots_of("bigger"), 500u);
  EXPECT_EQ(snapshots_of("big"), 500u);
  EXPECT_EQ(names_in(*core, "big").size(), 500u);
  EXPECT_TRUE(names_in(*core, "bigger").empty());
  EXPECT_EQ(core->drive_sync().seed_progress().value(), (SeedProgress{.pending = true, .done = 1, .total = 2}));
}

}  // namespace
}  // namespace tq::drived
