// The Drive against a service whose pages break the rules: entries that reach into another
// client's tree, names that are not Unicode, entries that do not read. Each costs at most its
// own item or client; the feed goes on for everyone else.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "drive_sync_fixture.hpp"
#include "tq/testing/log_capture.hpp"

namespace tq::drived {
namespace {

using namespace testing;

std::string feed_entry(std::int64_t seq, const std::string& account, const std::string& kind, const std::string& item,
                       const std::string& snapshot) {
  return R"({"seq":)" + std::to_string(seq) + R"(,"accountId":")" + account + R"(","itemKind":")" + kind +
         R"(","itemId":")" + item + R"(","op":"created","snapshot":)" + snapshot + "}";
}

class CoreDriveBoundariesTest : public CoreDriveSyncTest {
 protected:
  // The feed answers `entries` for the page after `from`, and nothing after that: the entries
  // stand in for the changes the service made at from + 1 .. latest.
  void serve_page_after(std::int64_t from, const std::vector<std::string>& entries) {
    std::string joined;
    for (const auto& entry : entries) joined += (joined.empty() ? "" : ",") + entry;
    const auto latest = drive_.latest_anchor();
    const auto page = R"({"latestAnchor":)" + std::to_string(latest) + R"(,"entries":[)" + joined + "]}";
    const auto empty = R"({"latestAnchor":)" + std::to_string(latest) + R"(,"entries":[]})";
    firm_.handle("GET", "/v1/drive/changes", [=](const tq::testing::RecordedRequest& request) {
      const bool first = request.query() == "anchor=" + std::to_string(from);
      return Reply::json(200, first ? page : empty);
    });
  }
  std::size_t roots_reads() const { return firm_.requests_for("GET", "/v1/drive/roots").size(); }

  // A document of Smith's in a new folder, which the projection lacks, so that its feed entry
  // heals Smith from a snapshot.
  struct InANewFolder {
    std::string folder_id;
    std::string document_id;
    std::int64_t seq = 0;
    std::string entry;
  };
  InANewFolder document_in_a_new_folder(int n) {
    const auto folder_id = "nf" + std::to_string(n);
    const auto document_id = "x" + std::to_string(n);
    drive_.add_item(folder(folder_id, "smith", "New " + folder_id));
    const auto seq = drive_.add_item(document(document_id, "smith", document_id + ".pdf", folder_id));
    return {folder_id, document_id, seq,
            feed_entry(seq, "smith", "document", document_id,
                       R"({"name":")" + document_id + R"(.pdf","parentId":")" + folder_id + R"("})")};
  }
};

TEST_F(CoreDriveBoundariesTest, EntriesThatReachIntoAnotherClientNeverLandThere) {
  two_clients();
  drive_.add_item(folder("jf", "jones", "Deeds"));
  drive_.add_item(document("jd", "jones", "Deed.pdf", "jf"));
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  // What the service really holds: Smith's two new documents at its top level.
  drive_.add_item(document("x1", "smith", "X1.pdf"));
  drive_.add_item(document("x2", "smith", "X2.pdf"));
  drive_.rename_item("d1", "Q1 final.pdf");
  drive_.rename_item("d1", "Q1.pdf");
  drive_.rename_item("d2", "Lease.pdf");
  // Smith is healed for x1 from a snapshot taken at the head, which holds the entries of Smith's
  // after it: the one that would take Jones's root comes first, to be tried at all.
  serve_page_after(start, {
      feed_entry(start + 1, "smith", "folder", "jones", R"({"name":"Taken"})"),
      feed_entry(start + 2, "smith", "document", "x1", R"({"name":"X1.pdf","parentId":"jones"})"),
      feed_entry(start + 3, "smith", "document", "x2", R"({"name":"X2.pdf","parentId":"jf"})"),
      // A client id that Jones's folder holds: no client, so nothing is filed in or taken from it.
      feed_entry(start + 4, "jf", "document", "x3", R"({"name":"Filed.pdf"})"),
      R"({"seq":)" + std::to_string(start + 5) + R"(,"accountId":"jf","itemKind":"account","itemId":"jf",)" +
          R"("op":"subtree_revoked"})",
  });
  const tq::testing::LogCapture log("tq_drived::sync");
  const auto smith_snapshots = snapshots_of("smith");

  auto pulled = pull(*core);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Jones", "Smith"}));
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Deeds", "Lease.pdf"}));
  EXPECT_EQ(names_in(*core, "jf"), (std::vector<std::string>{"Deed.pdf"}));
  EXPECT_EQ(names_in(*core, "smith"), (std::vector<std::string>{"Tax", "X1.pdf", "X2.pdf"}));
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 5);
  const auto skipped = log.lines(spdlog::level::warn, "skipped a feed entry");
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_NE(skipped[0].find("item=jones"), std::string::npos) << skipped[0];
  EXPECT_NE(skipped[1].find("item=x3"), std::string::npos) << skipped[1];
  EXPECT_NE(skipped[2].find("item=jf"), std::string::npos) << skipped[2];
  EXPECT_EQ(snapshots_of("smith"), smith_snapshots + 1) << "the client of a skipped entry is read again";
  EXPECT_EQ(snapshots_of("jf"), 0u) << "a client id that an item holds names no tree to read";
}

TEST_F(CoreDriveBoundariesTest, ADocumentOrFolderMovedToAnotherClientIsFiledThereFromTheFeed) {
  two_clients();
  drive_.add_item(document("d3", "smith", "Q2.pdf", "f1"));
  drive_.add_item(folder("jf", "jones", "Deeds"));
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto jones_snapshots = snapshots_of("jones");

  drive_.move_to_client("d1", "jones", std::nullopt);
  auto document_moved = pull(*core);

  ASSERT_TRUE(document_moved) << document_moved.error().to_string();
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Deeds", "Lease.pdf", "Q1.pdf"}));
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q2.pdf"}));

  drive_.move_to_client("f1", "jones", "jf");
  auto folder_moved = pull(*core);

  ASSERT_TRUE(folder_moved) << folder_moved.error().to_string();
  EXPECT_TRUE(names_in(*core, "smith").empty());
  EXPECT_EQ(names_in(*core, "jf"), (std::vector<std::string>{"Tax"}));
  const auto moved_contents = core->finder().enumerate_for_finder("f1").value();
  ASSERT_EQ(moved_contents.size(), 1u);
  EXPECT_EQ(moved_contents[0].name, "Q2.pdf");
  EXPECT_EQ(moved_contents[0].account_id, "jones") << "what the moved folder holds is the new client's";
  EXPECT_EQ(snapshots_of("jones"), jones_snapshots) << "the feed's entry alone moves it";
}

TEST_F(CoreDriveBoundariesTest, ANameThatIsNotUnicodeCostsNothingButItsCharacters) {
  drive_.add_client({.id = "brown", .name = "Brown"});
  std::string entries;
  for (int i = 0; i < 150; ++i) {
    entries += feed_entry(1, "brown", "document", "d" + std::to_string(i),
                          R"({"name":"Doc )" + std::to_string(i) + R"(.pdf"})") + ",";
  }
  entries += feed_entry(1, "brown", "document", "bad-byte", "{\"name\":\"Scan \xFF.pdf\"}") + ",";
  entries += feed_entry(1, "brown", "document", "bad-half", R"({"name":"Note \ud800.pdf"})");
  firm_.always("GET", "/v1/drive/snapshot",
               Reply::json(200, R"({"anchor":)" + std::to_string(drive_.latest_anchor()) + R"(,"entries":[)" +
                                    entries + "]}"));
  auto core = make_core();

  auto seeded = pull(*core);

  ASSERT_TRUE(seeded) << seeded.error().to_string();
  const auto names = names_in(*core, "brown");
  EXPECT_EQ(names.size(), 152u);
  EXPECT_TRUE(std::ranges::find(names, "Scan \uFFFD.pdf") != names.end());
  EXPECT_TRUE(std::ranges::find(names, "Note \uFFFD.pdf") != names.end());
  const auto requests = feed_requests();
  drive_.rename_client("brown", "Brown & Co");
  ASSERT_TRUE(pull(*core));
  EXPECT_GT(feed_requests(), requests) << "the feed is followed";
}

TEST_F(CoreDriveBoundariesTest, AFeedEntryThatDoesNotReadIsSkippedAndTheFeedGoesOnForEveryone) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.rename_item("d1", "Q1 final.pdf");
  drive_.rename_item("d2", "Lease signed.pdf");
  serve_page_after(start, {
      R"({"seq":)" + std::to_string(start + 1) +
          R"(,"accountId":"smith","itemKind":"share","itemId":"d1","op":"renamed"})",
      R"({"seq":)" + std::to_string(start + 2) +
          R"(,"accountId":"jones","itemKind":"document","itemId":"d2","op":"renamed","snapshot":{"name":"Lease signed.pdf"}})",
  });
  const tq::testing::LogCapture log("tq_drived::sync");

  auto pulled = pull(*core);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Lease signed.pdf"}));
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q1 final.pdf"})) << "Smith was read again whole";
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 2);
  const auto skipped = log.lines(spdlog::level::warn, "skipped a feed entry");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("item=d1"), std::string::npos) << skipped[0];
  EXPECT_NE(skipped[0].find("account=smith"), std::string::npos) << skipped[0];
  ASSERT_TRUE(pull(*core));
}

// A rename of d1 that does not read, as the feed serves it at `seq`.
std::string unreadable_rename_of_d1(std::int64_t seq) {
  return R"({"seq":)" + std::to_string(seq) +
         R"(,"accountId":"smith","itemKind":"share","itemId":"d1","op":"renamed"})";
}

TEST_F(CoreDriveBoundariesTest, AClientOwedAHealIsReadAgainByALaterPassEvenAfterARestart) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.rename_item("d1", "Q1 final.pdf");
  serve_page_after(start, {unreadable_rename_of_d1(start + 1)});
  firm_.always("GET", "/v1/drive/roots", Reply::json(500, R"({"code":"unavailable"})"));
  ASSERT_TRUE(pull(*core));
  ASSERT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q1.pdf"})) << "the list was not read";
  core.reset();
  firm_.unscript("GET", "/v1/drive/roots");

  auto restarted = make_core();
  auto pulled = pull(*restarted);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(names_in(*restarted, "f1"), (std::vector<std::string>{"Q1 final.pdf"}));
  const auto snapshots = snapshots_of("smith");
  ASSERT_TRUE(pull(*restarted));
  EXPECT_EQ(snapshots_of("smith"), snapshots) << "a heal once paid is not owed again";
}

// A snapshot page may leave out its "anchor"; the snapshot was still taken after every debt
// recorded before it was asked for.
TEST_F(CoreDriveBoundariesTest, AHealFromASnapshotThatNamesNoAnchorSettlesWhatWasOwedBeforeIt) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.rename_item("d1", "Q1 final.pdf");
  serve_page_after(start, {unreadable_rename_of_d1(start + 1)});
  firm_.always("GET", "/v1/drive/snapshot",
               Reply::json(200, R"({"entries":[)" + feed_entry(start, "smith", "folder", "f1", R"({"name":"Tax"})") +
                                    "," +
                                    feed_entry(start + 1, "smith", "document", "d1",
                                               R"({"name":"Q1 final.pdf","parentId":"f1"})") +
                                    "]}"));
  ASSERT_TRUE(pull(*core));
  ASSERT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q1 final.pdf"}));
  const auto snapshots = snapshots_of("smith");
  const auto lists = roots_reads();

  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(pull(*core));

  EXPECT_EQ(snapshots_of("smith"), snapshots) << "the heal paid the debt";
  EXPECT_EQ(roots_reads(), lists);
}

TEST_F(CoreDriveBoundariesTest, AHealTakesAwayWhatTheSnapshotNoLongerHoldsButKeepsUnsentEdits) {
  two_clients();
  drive_.add_item(document("d3", "smith", "Memo.docx"));
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  {
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    syncstate::testing::exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'd3'");
  }
  drive_.trash_item("d1");
  drive_.trash_item("d3");
  serve_page_after(start, {R"({"seq":)" + std::to_string(start + 1) +
                           R"(,"accountId":"smith","itemKind":"share","itemId":"d1","op":"trashed"})"});

  auto pulled = pull(*core);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_TRUE(names_in(*core, "f1").empty()) << "the trashed document is gone";
  EXPECT_EQ(names_in(*core, "smith"), (std::vector<std::string>{"Tax", "Memo.docx"})) << "an unsent edit stays";
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Lease.pdf"}));
  const auto since_start = since(*core, start);
  ASSERT_TRUE(since_start);
  EXPECT_EQ(as_set(since_start->deleted), (std::set<std::string>{"d1"}));
}

// Each pass heals Smith in the middle of its page, for a document under a folder the
// projection lacks, from a snapshot taken at the feed's head; a later entry of Smith's that
// does not read is read again only when it is newer than that snapshot.
TEST_F(CoreDriveBoundariesTest, ASkippedEntryOfAClientHealedInThePassIsReadAgainOnlyWhenNewerThanItsSnapshot) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  struct Case {
    const char* name;
    std::int64_t after_snapshot;  // the skipped entry's seq less the snapshot's anchor
    std::size_t snapshots;        // of Smith in the pass
  };
  const Case cases[] = {{"older than the snapshot", -1, 1}, {"at the snapshot", 0, 1}, {"newer", 1, 2}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = core->drive_sync().current_sync_anchor();
    const auto made = document_in_a_new_folder(++n);
    serve_page_after(start, {made.entry, unreadable_rename_of_d1(made.seq + c.after_snapshot)});
    const auto before = snapshots_of("smith");

    auto pulled = pull(*core);

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(snapshots_of("smith") - before, c.snapshots);
    EXPECT_EQ(names_in(*core, made.folder_id), (std::vector<std::string>{made.document_id + ".pdf"}));
  }
}

// Each pass heals Smith in the middle of its page, for a document under a folder the
// projection lacks, from a snapshot taken at the feed's head, where d1 was renamed twice. The
// page's later entries of Smith's at or below that head are already in the snapshot: the first
// rename, and the second when it does not read, change nothing, and d1 ends as the service holds
// it.
TEST_F(CoreDriveBoundariesTest, EntriesAHealedClientsSnapshotAlreadyHoldsChangeNothing) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  struct Case {
    const char* name;
    bool then_the_last_rename_unread;
  };
  const Case cases[] = {{"the first rename alone", false}, {"then the last rename, unread", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = core->drive_sync().current_sync_anchor();
    const auto made = document_in_a_new_folder(++n);
    const auto final_name = "Q1 final " + std::to_string(n) + ".pdf";
    const auto first_rename = drive_.rename_item("d1", "Q1 draft.pdf");
    const auto last_rename = drive_.rename_item("d1", final_name);
    std::vector<std::string> entries{
        made.entry,
        R"({"seq":)" + std::to_string(first_rename) +
            R"(,"accountId":"smith","itemKind":"document","itemId":"d1","op":"renamed",)"
            R"("snapshot":{"name":"Q1 draft.pdf","parentId":"f1"}})"};
    if (c.then_the_last_rename_unread) entries.push_back(unreadable_rename_of_d1(last_rename));
    serve_page_after(start, entries);

    auto pulled = pull(*core);

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{final_name}));
    EXPECT_EQ(names_in(*core, made.folder_id), (std::vector<std::string>{made.document_id + ".pdf"}));
  }
}

TEST_F(CoreDriveBoundariesTest, AnEntryWithoutAReadableClientHealsTheClientOfTheItemItNames) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  struct Case {
    const char* name;
    std::string item;
    std::size_t snapshots;  // of Smith in the pass
    bool names_no_client;
  };
  const Case cases[] = {{"an item the projection holds", "d1", 1, false},
                        {"an item it does not hold", "nowhere", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = core->drive_sync().current_sync_anchor();
    const auto name = std::string("Q1 ") + c.item + ".pdf";
    drive_.rename_item("d1", name);
    const auto seq = std::to_string(start + 1);
    serve_page_after(start, {R"({"seq":)" + seq + R"(,"accountId":5,"itemKind":"document","itemId":")" + c.item +
                             R"(","op":"renamed","snapshot":{"name":")" + name + R"("}})"});
    const auto before = snapshots_of("smith");
    const tq::testing::LogCapture log("tq_drived::sync");

    auto pulled = pull(*core);

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 1);
    EXPECT_EQ(snapshots_of("smith") - before, c.snapshots);
    EXPECT_EQ(names_in(*core, "f1") == std::vector<std::string>{name}, c.snapshots > 0);
    const auto no_client = log.lines(spdlog::level::warn, "names no client");
    ASSERT_EQ(no_client.size(), c.names_no_client ? 1u : 0u);
    if (c.names_no_client) {
      EXPECT_NE(no_client[0].find("seq=" + seq), std::string::npos) << no_client[0];
    }
  }
}

// An entry whose meaning cannot be known: a key given twice, or an id that is not Unicode (a
// mended id would name another item, or one the service does not know).
struct UnmeantEntry {
  const char* name;
  std::string entry;  // of Smith, with "SEQ" for its seq

  friend void PrintTo(const UnmeantEntry& param, std::ostream* out) { *out << param.name; }
};

class CoreDriveUnmeantEntryTest : public CoreDriveBoundariesTest, public ::testing::WithParamInterface<UnmeantEntry> {};

TEST_P(CoreDriveUnmeantEntryTest, IsSkippedAndItsClientReadAgainWhileTheRestOfThePageApplies) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.rename_item("d2", "Lease signed.pdf");
  auto entry = GetParam().entry;
  for (auto at = entry.find("SEQ"); at != std::string::npos; at = entry.find("SEQ")) {
    entry.replace(at, 3, std::to_string(start + 1));
  }
  serve_page_after(start, {entry, R"({"seq":)" + std::to_string(start + 2) +
                                      R"(,"accountId":"jones","itemKind":"document","itemId":"d2","op":"renamed",)"
                                      R"("snapshot":{"name":"Lease signed.pdf"}})"});
  const tq::testing::LogCapture log("tq_drived::sync");
  const auto smith_snapshots = snapshots_of("smith");

  auto pulled = pull(*core);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Lease signed.pdf"}));
  EXPECT_EQ(names_in(*core, "smith"), (std::vector<std::string>{"Tax"})) << "nothing of the entry landed";
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 2);
  EXPECT_EQ(log.lines(spdlog::level::warn, "skipped a feed entry").size(), 1u);
  EXPECT_EQ(snapshots_of("smith"), smith_snapshots + 1) << "the client of the skipped entry is read again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreDriveUnmeantEntryTest,
    ::testing::Values(
        UnmeantEntry{"a_key_given_twice",
                     R"({"seq":SEQ,"accountId":"smith","itemKind":"document","itemId":"x1","op":"created",)"
                     R"("snapshot":{"name":"Bad.pdf","name":"Worse.pdf"}})"},
        UnmeantEntry{"seq_given_twice",
                     R"({"seq":SEQ,"accountId":"smith","itemKind":"document","itemId":"x1","op":"created","seq":SEQ,)"
                     R"("snapshot":{"name":"Bad.pdf"}})"},
        UnmeantEntry{"an_item_id_that_is_not_unicode",
                     "{\"seq\":SEQ,\"accountId\":\"smith\",\"itemKind\":\"document\",\"itemId\":\"x\xFF\","
                     "\"op\":\"created\",\"snapshot\":{\"name\":\"Bad.pdf\"}}"},
        UnmeantEntry{"a_parent_id_that_is_not_unicode",
                     R"({"seq":SEQ,"accountId":"smith","itemKind":"document","itemId":"x1","op":"created",)"
                     R"("snapshot":{"name":"Bad.pdf","parentId":"f\udc01"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ids that differ only in bytes that are not Unicode would both be mended to one id, and
// so become one item.
TEST_F(CoreDriveBoundariesTest, ASnapshotLeavesOutEntriesWithAKeyGivenTwiceOrAnIdThatIsNotUnicode) {
  drive_.add_client({.id = "brown", .name = "Brown"});
  const std::string entries[] = {
      feed_entry(1, "brown", "document", "d1", R"({"name":"Kept.pdf"})"),
      feed_entry(1, "brown", "document", "d-\xFF", R"({"name":"A.pdf"})"),
      feed_entry(1, "brown", "document", "d-\xFE", R"({"name":"B.pdf"})"),
      feed_entry(1, "brown", "document", "d2", R"({"name":"C.pdf","name":"D.pdf"})"),
      feed_entry(1, "brown", "document", "d3", "{\"name\":\"E.pdf\",\"parentId\":\"f-\xFF\"}"),
  };
  std::string joined;
  for (const auto& entry : entries) joined += (joined.empty() ? "" : ",") + entry;
  firm_.always("GET", "/v1/drive/snapshot",
               Reply::json(200, R"({"anchor":)" + std::to_string(drive_.latest_anchor()) + R"(,"entries":[)" +
                                    joined + "]}"));
  const tq::testing::LogCapture log("tq_drived::sync");
  auto core = make_core();

  auto seeded = pull(*core);

  ASSERT_TRUE(seeded) << seeded.error().to_string();
  EXPECT_EQ(names_in(*core, "brown"), (std::vector<std::string>{"Kept.pdf"}));
}

// A folder of Smith whose id turns out to be a client's id: the client is left out, and its
// documents are never filed in Smith's folder, whether the client arrives in a seed or later.
class CoreDriveTakenClientIdTest : public CoreDriveBoundariesTest {
 protected:
  void smith_holds_a_folder_named_by_a_client_id() {
    drive_.add_client({.id = "smith", .name = "Smith"});
    drive_.add_item(folder("newco", "smith", "Newco papers"));
    drive_.add_item(document("s1", "smith", "Letter.pdf", "newco"));
  }
  void the_client_arrives() {
    drive_.add_client({.id = "newco", .name = "NewCo"});
    drive_.add_item(document("n1", "newco", "Contract.pdf"));
  }
  void expect_left_out(Core& core, const tq::testing::LogCapture& log) {
    EXPECT_EQ(names_in(core, ""), (std::vector<std::string>{"Smith"}));
    EXPECT_EQ(names_in(core, "smith"), (std::vector<std::string>{"Newco papers"}));
    EXPECT_EQ(names_in(core, "newco"), (std::vector<std::string>{"Letter.pdf"}));
    const auto taken = log.lines(spdlog::level::warn, "a listed client's id is held by an item");
    ASSERT_FALSE(taken.empty());
    EXPECT_NE(taken[0].find("account=newco"), std::string::npos) << taken[0];
  }
};

TEST_F(CoreDriveTakenClientIdTest, FromTheFeedAndTheClientList) {
  smith_holds_a_folder_named_by_a_client_id();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  the_client_arrives();
  const tq::testing::LogCapture log("tq_drived::sync");
  clock_->advance(30min);

  auto pulled = pull(*core);

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  expect_left_out(*core, log);
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), drive_.latest_anchor()) << "the feed goes on";
}

// The Drive leaves the client out, so no tree of it is ever read: a skipped entry naming it owes
// nothing, and what it was owed before its id was taken is dropped once, not asked for by every
// later pass.
TEST_F(CoreDriveTakenClientIdTest, OwesNoHealAndWhatItOwedBeforeIsDroppedOnce) {
  drive_.add_client({.id = "smith", .name = "Smith"});
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.add_item(folder("newco", "smith", "Newco papers"));
  the_client_arrives();
  const auto unreadable_of_newco = [](std::int64_t seq) {
    return R"({"seq":)" + std::to_string(seq) + R"(,"accountId":"newco","itemKind":"share","itemId":"n1","op":"renamed"})";
  };
  // Owed while no row held the id; the folder takes it in the same page.
  serve_page_after(start, {unreadable_of_newco(start + 1),
                           feed_entry(start + 2, "smith", "folder", "newco", R"({"name":"Newco papers"})")});
  const tq::testing::LogCapture log("tq_drived::sync");
  ASSERT_TRUE(pull(*core));
  ASSERT_EQ(names_in(*core, "smith"), (std::vector<std::string>{"Newco papers"}));
  const auto lists = roots_reads();
  ASSERT_TRUE(pull(*core));
  EXPECT_EQ(roots_reads(), lists) << "the debt was dropped";

  const auto next = core->drive_sync().current_sync_anchor();
  serve_page_after(next, {unreadable_of_newco(next + 1)});
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(pull(*core));

  EXPECT_EQ(roots_reads(), lists) << "the entry owed nothing";
  EXPECT_EQ(snapshots_of("newco"), 0u);
  EXPECT_EQ(log.lines(spdlog::level::info, "dropped the heal owed").size(), 1u);
  const auto no_client = log.lines(spdlog::level::warn, "names no client");
  ASSERT_EQ(no_client.size(), 1u);
  EXPECT_NE(no_client[0].find("seq=" + std::to_string(next + 1)), std::string::npos) << no_client[0];
}

TEST_F(CoreDriveTakenClientIdTest, InASeedResumedAfterTheFolderArrived) {
  smith_holds_a_folder_named_by_a_client_id();
  drive_.add_client({.id = "brown", .name = "Brown"});
  drive_.fail_snapshots_of("brown", 500);
  auto core = make_core();
  ASSERT_FALSE(pull(*core)) << "the seed stops short of Brown";
  the_client_arrives();
  drive_.fail_snapshots_of("brown", std::nullopt);
  drive_.revoke("brown");
  const tq::testing::LogCapture log("tq_drived::sync");

  auto seeded = pull(*core);

  ASSERT_TRUE(seeded) << seeded.error().to_string();
  expect_left_out(*core, log);
  EXPECT_EQ(snapshots_of("newco"), 0u);
}

}  // namespace
}  // namespace tq::drived
