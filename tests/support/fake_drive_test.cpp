// The fake Drive as the core meets it: through DesktopClient's feed, snapshot and roots reads.

#include <tq/testing/fake_drive.hpp>
#include <tq/testing/fake_firm_fixture.hpp>
#include <tq/testing/run_on_runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tq/api/desktop_client.hpp"

namespace tq::testing {
namespace {

using namespace std::chrono_literals;
using api::ApiError;
using syncstate::ServerOp;

// The status of a refusal by the service; 200 for a page that was read.
template <class Page>
std::optional<std::uint16_t> status_of(const std::expected<Page, ApiError>& reply) {
  // An empty optional equals no number, so a failure without a status can't pass for an expected
  // refusal.
  return reply ? 200 : reply.error().http_status();
}

// Shrinks the waits between retries to milliseconds, from a base of 1 ms to a ceiling of 8 ms, so
// that a retried request doesn't slow the tests down.
api::TransportSettings quick_retries() {
  api::TransportSettings settings;
  settings.retry.backoff_base = 1ms;
  settings.retry.backoff_ceiling = 8ms;
  settings.retry.sleep_budget = 90ms;
  settings.retry.retry_after_second = 1ms;
  return settings;
}

// SetUp gives every test the same start: a client, a folder in it and a document in that folder.
// These are feed entries 1, 2 and 3, so a test's own first change gets seq 4. Many expected
// numbers below rest on that count.
class FakeDriveTest : public FakeFirmFixture {
 protected:
  void SetUp() override {
    transport.set_access_token("tok");
    transport.set_device_id("dev-1");
    // The client has to exist before its items, because add_item throws for an unknown one.
    drive.add_client({.id = "acc-1", .name = "Acme"});
    drive.add_item({.id = "f-1", .account_id = "acc-1", .is_folder = true, .name = "2026"});
    drive.add_item({.id = "d-1", .account_id = "acc-1", .parent_id = "f-1", .name = "Q1.pdf", .size = 10, .sha256 = "ab"});
  }

  // Makes a new client over the shared transport and runs the call to its end, so tests can treat
  // the read as an ordinary function returning a page or an error.
  std::expected<api::ChangesPage, ApiError> changes(std::int64_t anchor) const {
    return run_on_runtime(api::DesktopClient(transport).changes(anchor));
  }
  std::expected<api::SnapshotPage, ApiError> snapshot(std::string account_id,
                                                      std::optional<std::string> cursor = std::nullopt) const {
    return run_on_runtime(api::DesktopClient(transport).snapshot(std::move(account_id), std::move(cursor)));
  }
  std::expected<api::RootsPage, ApiError> roots(bool include_archived = false) const {
    return run_on_runtime(api::DesktopClient(transport).roots(include_archived));
  }

  // Pages the feed from `anchor` until a page ends where it began, as the sync pass does.
  std::vector<api::ChangeEntry> read_feed_from(std::int64_t anchor) const {
    std::vector<api::ChangeEntry> read;
    for (;;) {
      const auto page = changes(anchor);
      // The message is evaluated only when the check fails, which is also the only time error()
      // may be called.
      EXPECT_TRUE(page.has_value()) << page.error().to_string();
      if (!page) return read;
      read.insert(read.end(), page->entries.begin(), page->entries.end());
      // Progress is measured by the anchor and not by the number of entries. With pages of two and
      // three entries, the anchor goes from 0 to 2 to 3, and the next page, still at 3, ends the
      // loop.
      if (page->latest_anchor <= anchor) return read;
      anchor = page->latest_anchor;
    }
  }

  // Every page of a client's snapshot, following the cursors.
  std::vector<api::SnapshotPage> read_snapshot(const std::string& account_id) const {
    // The first request goes without a cursor and the last page has none. A failed read ends the
    // loop with the pages gathered so far.
    std::vector<api::SnapshotPage> pages;
    std::optional<std::string> cursor;
    do {
      const auto page = snapshot(account_id, cursor);
      EXPECT_TRUE(page.has_value()) << page.error().to_string();
      if (!page) break;
      pages.push_back(*page);
      cursor = page->next_cursor;
    } while (cursor);
    return pages;
  }

  // Joins id and seq, as in "d-1:3", so one comparison covers which entries came, their order and
  // their numbers.
  static std::vector<std::string> ids_of(const std::vector<api::ChangeEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.item_id + ":" + std::to_string(entry.seq));
    return ids;
  }

  // Serves its routes under the same "/v1" that the transport below puts in its base URL; the two
  // have to agree.
  FakeDrive drive{firm_, "/v1"};
  api::Transport transport{firm_.base_url() + "/v1", quick_retries()};
};

TEST_F(FakeDriveTest, EveryChangeIsOneEntryUnderTheNextSeqAsTheClientReadsIt) {
  // The first change after the fixture's three.
  EXPECT_EQ(drive.rename_item("d-1", "Q1 final.pdf"), 4);
  drive.add_item({.id = "f-2", .account_id = "acc-1", .is_folder = true, .name = "Tax"});
  drive.move_item("d-1", "f-2");
  drive.replace_content("d-1", 2048, "cd");
  drive.set_read_only("d-1", true);
  drive.rename_client("acc-1", "Acme Ltd");
  // The document was moved to f-2 beforehand, so trashing its old folder must leave it alone, as
  // the last check shows.
  drive.trash_item("f-1");

  const auto read = read_feed_from(0);

  const auto kept = drive.feed();
  // Stops the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(read.size(), kept.size());
  EXPECT_EQ(drive.latest_anchor(), 10);
  const std::vector<std::pair<std::string, ServerOp>> expected = {
      {"acc-1", ServerOp::created}, {"f-1", ServerOp::created},         {"d-1", ServerOp::created},
      {"d-1", ServerOp::renamed},   {"f-2", ServerOp::created},         {"d-1", ServerOp::moved},
      {"d-1", ServerOp::content_changed}, {"d-1", ServerOp::metadata_changed}, {"acc-1", ServerOp::renamed},
      {"f-1", ServerOp::trashed}};
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(kept[i].op + " " + kept[i].item_id);
    // Seqs start at 1 and have no gaps, so index i holds seq i + 1.
    EXPECT_EQ(read[i].seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(read[i].item_id, expected[i].first);
    EXPECT_EQ(read[i].op, expected[i].second);
    EXPECT_EQ(read[i].account_id, "acc-1");
    const auto change = read[i].to_server_change();
    // Compared with the item stored in the same feed entry and not with the drive's present state,
    // which later changes have moved on.
    EXPECT_EQ(change.snapshot.name, kept[i].item.name);
    EXPECT_EQ(change.snapshot.parent_id, kept[i].item.parent_id);
    EXPECT_TRUE(change.snapshot.modified_at.has_value());
  }
  EXPECT_EQ(read[0].item_kind, syncstate::NodeKind::account);
  EXPECT_EQ(read[8].snapshot.name, "Acme Ltd");
  // Index 6 is seq 7, the content change. It comes after the move, so the parent is already f-2,
  // and the one replacement has brought content_rev to 1.
  const auto& replaced = read[6].snapshot;
  EXPECT_EQ(replaced.size, 2048);
  EXPECT_EQ(replaced.sha256, "cd");
  EXPECT_EQ(replaced.content_rev, 1);
  EXPECT_EQ(replaced.parent_id, "f-2");
  EXPECT_TRUE(read[7].snapshot.read_only);
  EXPECT_EQ(drive.item("f-1"), std::nullopt);
  EXPECT_EQ(drive.item("d-1")->parent_id, "f-2");
}

TEST_F(FakeDriveTest, AMoveIntoAnotherClientIsOneEntryOfThatClientAndTakesTheSubtreeAlong) {
  drive.add_client({.id = "acc-2", .name = "Brown"});
  drive.add_item({.id = "f-2", .account_id = "acc-2", .is_folder = true, .name = "Deeds"});
  // Two additions have followed the fixture's three, so this is 5 and the feed is read from just
  // before the move.
  const auto start = drive.latest_anchor();

  const auto seq = drive.move_to_client("f-1", "acc-2", "f-2");

  const auto read = read_feed_from(start);
  // The document inside the folder changes client too but gets no entry of its own; a reader has
  // to take the subtree along itself.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].seq, seq);
  EXPECT_EQ(read[0].account_id, "acc-2");
  EXPECT_EQ(read[0].item_id, "f-1");
  EXPECT_EQ(read[0].op, ServerOp::moved);
  EXPECT_EQ(read[0].snapshot.parent_id, "f-2");
  EXPECT_EQ(drive.item("d-1")->account_id, "acc-2");
  EXPECT_TRUE(drive.items_of("acc-1").empty());
  std::vector<std::string> brown;
  for (const auto& item : drive.items_of("acc-2")) brown.push_back(item.id);
  // Parents come before children: f-1 now lies in f-2 and follows it, although it was created
  // earlier.
  EXPECT_EQ(brown, (std::vector<std::string>{"f-2", "f-1", "d-1"}));
}

// With three entries and pages of two, anchor 0 gives seqs 1 and 2, anchor 2 gives seq 3, and
// anchor 3 gives an empty page that repeats the anchor.
TEST_F(FakeDriveTest, ServesTheFeedInPagesUpToTheHead) {
  drive.set_feed_page_size(2);

  const auto first = changes(0);
  const auto last = changes(2);
  const auto caught_up = changes(3);

  ASSERT_TRUE(first && last && caught_up);
  EXPECT_EQ(ids_of(first->entries), (std::vector<std::string>{"acc-1:1", "f-1:2"}));
  // The end of this page, not the head of the feed, which is 3. A client that took the head here
  // would skip d-1.
  EXPECT_EQ(first->latest_anchor, 2);
  EXPECT_EQ(ids_of(last->entries), (std::vector<std::string>{"d-1:3"}));
  EXPECT_EQ(last->latest_anchor, 3);
  EXPECT_TRUE(caught_up->entries.empty());
  EXPECT_EQ(caught_up->latest_anchor, 3);
  EXPECT_EQ(firm_.requests().front().target, "/v1/drive/changes?anchor=0");
}

// After the rename the head is 4, and the floor is raised to 3. Anchors 3 and 4 lie within the
// feed; 2 is below the floor and 5 past the head, and both get a 410.
TEST_F(FakeDriveTest, AnAnchorOutsideTheServedFeedIsGone) {
  drive.rename_item("d-1", "a");
  drive.raise_floor(3);
  drive.raise_floor(1);  // the floor never goes down

  EXPECT_EQ(status_of(changes(2)), 410);
  // An anchor equal to the floor is still served, since it asks for what comes after it.
  EXPECT_EQ(ids_of(changes(3).value().entries), (std::vector<std::string>{"d-1:4"}));
  EXPECT_EQ(status_of(changes(5)), 410) << "beyond the head";
  // The floor can't be raised past the head.
  EXPECT_THROW(drive.raise_floor(5), std::invalid_argument);
}

TEST_F(FakeDriveTest, ARevokedClientLeavesTheFeedTheSnapshotAndTheListUntilGrantedAgain) {
  drive.add_client({.id = "acc-2", .name = "Beta"});
  const auto revoked = drive.revoke("acc-1");
  drive.rename_item("d-1", "hidden.pdf");
  drive.add_item({.id = "d-2", .account_id = "acc-1", .name = "hidden too.pdf"});
  EXPECT_EQ(status_of(snapshot("acc-1")), 403);
  // Has to be read before the grant below, as it records the list while the client is hidden.
  const auto listed_while_hidden = roots().value();
  const auto granted = drive.grant("acc-1");

  // Starts after the fixture's entries. The rename and the added document fall between the
  // revocation and the grant, and they stay out of the feed even though access is back by now.
  const auto read = read_feed_from(3);

  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].item_id, "acc-2");
  EXPECT_EQ(read[1].seq, revoked);
  EXPECT_EQ(read[1].op, ServerOp::subtree_revoked);
  EXPECT_EQ(read[2].seq, granted);
  EXPECT_EQ(read[2].op, ServerOp::subtree_granted);
  ASSERT_EQ(listed_while_hidden.roots.size(), 1u);
  EXPECT_EQ(listed_while_hidden.roots[0].account_id, "acc-2");
  EXPECT_EQ(roots().value().roots.size(), 2u);
  // The changes the feed left out are caught up from the snapshot: it holds f-1, d-1 and the d-2
  // added while hidden.
  const auto healed = read_snapshot("acc-1");
  ASSERT_EQ(healed.size(), 1u);
  EXPECT_EQ(healed[0].entries.size(), 3u);
}

// Sets apart two ways of being missing from the list: an archived client appears when asked for,
// while one that was never visible appears in neither answer.
TEST_F(FakeDriveTest, ArchivedClientsAreListedOnlyWhenAskedFor) {
  drive.add_client({.id = "acc-2", .name = "Beta", .default_folder_id = "f-9"});
  drive.add_client({.id = "acc-3", .name = "Gamma", .visible = false});
  const auto archived = drive.set_archived("acc-1", true);

  const auto active = roots(false);
  const auto all = roots(true);

  ASSERT_TRUE(active && all);
  ASSERT_EQ(active->roots.size(), 1u);
  EXPECT_EQ(active->roots[0].account_id, "acc-2");
  EXPECT_EQ(active->roots[0].default_folder_id, "f-9");
  // Equal to the seq of the archiving, the latest change, so the list says which point of the feed
  // it reflects.
  EXPECT_EQ(active->as_of, archived);
  ASSERT_EQ(all->roots.size(), 2u);
  EXPECT_EQ(all->roots[0].account_id, "acc-1");
  EXPECT_EQ(all->roots[0].name, "Acme");
  EXPECT_EQ(all->roots[0].default_folder_id, std::nullopt);
  const auto feed = drive.feed();
  // Index 4 is the fifth change, the creation of acc-3. The drive records it with its served flag
  // off.
  EXPECT_FALSE(feed.at(4).served) << "a hidden client's creation";
  // Archiving reaches a syncing client as a loss of access, and the snapshot below is refused
  // accordingly.
  EXPECT_EQ(feed.at(5).op, "subtree_revoked");
  EXPECT_EQ(status_of(snapshot("acc-1")), 403);
}

TEST_F(FakeDriveTest, ASnapshotIsTakenWholeAndListsParentsBeforeChildren) {
  drive.set_snapshot_page_size(2);
  drive.add_item({.id = "f-2", .account_id = "acc-1", .is_folder = true, .name = "Later"});
  drive.move_item("f-1", "f-2");  // a folder inside one made after it
  drive.add_item({.id = "x-1", .account_id = "acc-1", .name = "top.pdf", .size = 1});
  drive.add_client({.id = "acc-2", .name = "Beta"});
  drive.add_item({.id = "y-1", .account_id = "acc-2", .name = "other client.pdf"});

  const auto first = snapshot("acc-1");
  // This addition and the trashing below happen between the two pages. Neither may show in the
  // second page, because the snapshot was fixed when the first was asked for.
  drive.add_item({.id = "x-2", .account_id = "acc-1", .name = "after the first page.pdf"});
  drive.trash_item("d-1");
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE(first->next_cursor.has_value());
  const auto second = snapshot("acc-1", first->next_cursor);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();

  // An entry carries the seq of the item's own last change: the move gave f-1 seq 5, while d-1
  // inside it keeps 3. The folder f-2 comes first although f-1 was created earlier, so a reader
  // can create each parent before what it holds.
  EXPECT_EQ(ids_of(first->entries), (std::vector<std::string>{"f-2:4", "f-1:5"}));
  EXPECT_EQ(ids_of(second->entries), (std::vector<std::string>{"d-1:3", "x-1:6"}));
  EXPECT_EQ(second->next_cursor, std::nullopt);
  // The head when the first page was taken: three from the fixture and five more. Reading the feed
  // from 8 then brings the two later changes, so nothing falls between snapshot and feed.
  EXPECT_EQ(first->anchor, 8);
  EXPECT_EQ(second->anchor, 8);
  // A snapshot entry says created even though this folder's last change was a move.
  EXPECT_EQ(first->entries[1].op, ServerOp::created);
  EXPECT_EQ(first->entries[1].snapshot.parent_id, "f-2");
  const std::string cursor_sent(firm_.requests().back().query());
  EXPECT_NE(cursor_sent.find("cursor=s"), std::string::npos);
  // The cursor contains a slash, which has to be escaped to travel in the query.
  EXPECT_NE(cursor_sent.find("%2F"), std::string::npos) << "the cursor travels percent-encoded";
}

TEST_F(FakeDriveTest, RefusesSnapshotsItCannotServe) {
  drive.add_client({.id = "acc-2", .name = "Beta"});
  // The client has two items, so a page of one leaves a cursor to test with.
  drive.set_snapshot_page_size(1);
  const auto cursor = snapshot("acc-1").value().next_cursor;
  ASSERT_TRUE(cursor.has_value());

  EXPECT_EQ(status_of(snapshot("acc-9")), 404);
  EXPECT_EQ(status_of(snapshot("acc-2", cursor)), 400) << "another client's cursor";
  // Shaped like a cursor, but not one that this drive handed out.
  EXPECT_EQ(status_of(snapshot("acc-1", "s9/0")), 400);
  EXPECT_EQ(status_of(snapshot("acc-1", "")), 400);
  drive.fail_snapshots_of("acc-1", 403);
  EXPECT_EQ(status_of(snapshot("acc-1", cursor)), 403);
  drive.fail_snapshots_of("acc-1", std::nullopt);
  // The same cursor works once the failure is lifted, so a refused read doesn't use it up.
  EXPECT_EQ(status_of(snapshot("acc-1", cursor)), 200);
}

TEST_F(FakeDriveTest, HooksThatTheModelCannotFollowThrow) {
  // Wrapped in functions so that each faulty call runs inside EXPECT_THROW, with its label in the
  // trace.
  const std::vector<std::pair<std::string, std::function<void()>>> faults = {
      {"client id twice", [&] { drive.add_client({.id = "acc-1"}); }},
      {"item id twice", [&] { drive.add_item({.id = "d-1", .account_id = "acc-1"}); }},
      {"unknown client", [&] { drive.add_item({.id = "d-9", .account_id = "acc-9"}); }},
      {"document as parent", [&] { drive.add_item({.id = "d-9", .account_id = "acc-1", .parent_id = "d-1"}); }},
      {"folder into itself", [&] { drive.move_item("f-1", "f-1"); }},
      {"into an unknown client", [&] { drive.move_to_client("d-1", "acc-9", std::nullopt); }},
      {"into an unknown folder of a client", [&] { drive.move_to_client("d-1", "acc-1", "f-9"); }},
      {"unknown item", [&] { drive.rename_item("d-9", "x"); }},
      {"content of a folder", [&] { drive.replace_content("f-1", 1, "ab"); }},
      {"grant a visible client", [&] { drive.grant("acc-1"); }},
      {"empty feed page", [&] { drive.set_feed_page_size(0); }},
  };
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    EXPECT_THROW(fault(), std::invalid_argument);
  }
  // Still the fixture's three entries: a hook that throws records no change.
  EXPECT_EQ(drive.latest_anchor(), 3);
}

TEST_F(FakeDriveTest, ChangesMadeWhileTheFeedIsReadAreEachReadOnce) {
  // Small pages make for many requests, so reads and additions overlap.
  drive.set_feed_page_size(7);
  std::thread writer([this] {
    for (int i = 0; i < 200; ++i) drive.add_item({.id = "n-" + std::to_string(i), .account_id = "acc-1"});
  });
  std::vector<api::ChangeEntry> read;
  std::int64_t anchor = 0;
  // The 200 additions follow the fixture's three, so the feed ends at seq 203. One read_feed_from
  // may catch up with the writer and return early, so the loop resumes from the last seq read, or
  // from the same anchor when nothing new came.
  while (anchor < 203) {
    auto more = read_feed_from(anchor);
    anchor = more.empty() ? anchor : more.back().seq;
    read.insert(read.end(), more.begin(), more.end());
  }
  // Joined before the ASSERT below, which leaves the test on failure; destroying a thread that is
  // still joinable ends the whole process.
  writer.join();

  ASSERT_EQ(read.size(), 203u);
  // Seqs 1 to 203 without a gap or a repeat mean that no change was missed or read twice.
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].seq, static_cast<std::int64_t>(i + 1));
}

}  // namespace
}  // namespace tq::testing
