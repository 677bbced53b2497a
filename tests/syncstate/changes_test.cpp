/*
 * Checks what a server change does to the stored rows and upload sessions, and which ids it
 * reports as changed or deleted. The tests feed changes through apply, then read the result
 * through the store's own queries or, for columns those do not show, through a raw SQL connection.
 * The raw connection also sets up states directly, such as downloaded contents or local edits. The
 * order of the reported ids is part of what is checked: the item comes first, then namesakes whose
 * stamps moved, then the client root.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store_testing.hpp"
#include "tq/reconcile/name.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

class ChangesTest : public StoreTest {
 protected:
  std::optional<std::string> column(const std::string& column, const std::string& remote_id) {
    auto db = raw();
    // Both arguments go into the SQL unescaped, so pass plain names and ids without quotes.
    return text_of(db, "SELECT " + column + " FROM nodes WHERE remote_id = '" + remote_id + "'");
  }
  std::optional<std::string> parent_of(const std::string& remote_id) {
    auto row = ok(store().item(remote_id));
    // Empty both for an item with no row and for a row with no parent.
    return row ? row->parent_id : std::nullopt;
  }
  // A missing row or a NULL stamp reads as "", which differs from kAgedStamp too.
  std::string stamp(const std::string& remote_id) { return column("updated_at", remote_id).value_or(""); }
};

TEST_F(ChangesTest, CreatedInsertsTheRowWithItsTagDigestKeyAndDates) {
  // The name has "e" followed by a combining accent and an upper-case extension, so its key has
  // both to deal with.
  auto doc = created(NodeKind::document, "acc", "doc", "Re\u0301port.PDF", "missing-folder");
  doc.snapshot.size = 1234;
  doc.snapshot.sha256 = "ABcd";
  doc.snapshot.content_rev = 12;
  doc.snapshot.read_only = true;
  doc.snapshot.modified_at = "2024-05-01T09:30:00.000Z";
  // "acc" is reported as well, because its root row appears with this first change.
  EXPECT_EQ(apply(doc), (ChangeEffect{{"doc", "acc"}, {}}));

  auto row = ok(store().item("doc"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->parent_id, "acc");  // its folder has not arrived: filed under the client root
  EXPECT_EQ(row->kind, NodeKind::document);
  EXPECT_EQ(row->size, 1234);
  // The tag joins revision 12 and the digest in the letter case it was sent in; the stored digest
  // reads back in lower case.
  EXPECT_EQ(row->etag, "\"12-ABcd\"");
  EXPECT_TRUE(row->read_only);
  EXPECT_EQ(row->modified_at, "2024-05-01T09:30:00.000Z");
  EXPECT_EQ(ok(store().sha_hex("doc")), "abcd");
  EXPECT_EQ(column("name_key", "doc"), reconcile::finder_key("Re\u0301port.PDF"));
  EXPECT_EQ(column("hydration", "doc"), "dataless");
  EXPECT_EQ(column("pin_state", "doc"), "unpinned");
  EXPECT_EQ(row->updated_at.size(), 19u);  // "YYYY-MM-DD HH:MM:SS", no zone letter
  EXPECT_EQ(row->updated_at[10], ' ');
}

TEST_F(ChangesTest, DigestThatIsNotEvenLengthHexIsStoredAsNull) {
  // "abc" is hex of odd length and "zz" is even but not hex, so each breaks one of the two
  // conditions.
  for (const char* digest : {"abc", "zz"}) {
    auto doc = created(NodeKind::document, "acc", std::string("doc-") + digest, "d");
    doc.snapshot.sha256 = digest;
    apply(doc);
    EXPECT_EQ(ok(store().sha_hex(doc.item_id)), std::nullopt) << digest;
  }
}

TEST_F(ChangesTest, NewClientIsNamedByItsIdUntilTheRootsListingNamesIt) {
  // The folder's arrival creates the root of an unknown client, and with no name at hand the id
  // takes its place.
  apply(created(NodeKind::folder, "client-9", "f", "Tax"));
  EXPECT_EQ(ok(store().item("client-9"))->name, "client-9");
  EXPECT_TRUE(ok(store().has_unnamed_root()));
  EXPECT_TRUE(ok(store().upsert_account_root("client-9", "Smith LLC")));
  // The same name again reports false: nothing changed.
  EXPECT_FALSE(ok(store().upsert_account_root("client-9", "Smith LLC")));
  EXPECT_FALSE(ok(store().has_unnamed_root()));
  EXPECT_EQ(column("name_key", "client-9"), "smith llc");
}

TEST_F(ChangesTest, DocumentWhoseFolderArrivesLaterMovesThereOnItsNextChange) {
  apply(created(NodeKind::document, "acc", "doc", "a.txt", "folder"));
  // Shares a name key with "doc" under the client root, the group that "doc" will leave;
  // "folder-twin" shares it in the group that "doc" will join.
  apply(created(NodeKind::document, "acc", "root-twin", "A.TXT"));
  EXPECT_EQ(parent_of("doc"), "acc");
  apply(created(NodeKind::folder, "acc", "folder", "Folder"));
  EXPECT_EQ(parent_of("doc"), "acc");  // the folder's arrival does not move it
  apply(created(NodeKind::document, "acc", "folder-twin", "a.TXT", "folder"));

  // Sets known old stamps, so that a new one is visible even when the whole test runs within a
  // second.
  age_stamps(db_path());
  auto effect = apply(change(ServerOp::metadata_changed, NodeKind::document, "acc", "doc",
                             snapshot("a.txt", "folder")));
  EXPECT_EQ(parent_of("doc"), "folder");
  // The item leads, followed by the namesake it left and then the one it joined.
  EXPECT_EQ(effect.changed, (Ids{"doc", "root-twin", "folder-twin"}));
  EXPECT_NE(stamp("root-twin"), kAgedStamp);
  EXPECT_NE(stamp("folder-twin"), kAgedStamp);
}

TEST_F(ChangesTest, RenameTouchesTheGroupItLeftThenTheGroupItJoined) {
  apply(created(NodeKind::folder, "acc", "folder", "Folder"));
  // "a.txt" starts in one group with "A.txt", and renaming it to "b.txt" puts it in one with
  // "B.TXT".
  for (auto [id, name] : {std::pair{"item", "a.txt"}, {"upper-a", "A.txt"}, {"upper-b", "B.TXT"}}) {
    apply(created(NodeKind::document, "acc", id, name, "folder"));
  }
  auto effect = apply(change(ServerOp::renamed, NodeKind::document, "acc", "item",
                             snapshot("b.txt", "folder")));
  EXPECT_EQ(effect.changed, (Ids{"item", "upper-a", "upper-b"}));
}

TEST_F(ChangesTest, RenameThatKeepsTheNameKeyTouchesNoSibling) {
  apply(created(NodeKind::document, "acc", "item", "Report.pdf"));
  apply(created(NodeKind::document, "acc", "twin", "REPORT.pdf"));
  // All three spellings fold to one key, so the item stays in its group and "twin" needs no new
  // stamp.
  auto effect = apply(change(ServerOp::renamed, NodeKind::document, "acc", "item",
                             snapshot("report.PDF")));
  EXPECT_EQ(effect.changed, Ids{"item"});
}

TEST_F(ChangesTest, ContentChangeRedatesAndDropsTheBytesButMetadataChangeKeepsBoth) {
  auto doc = created(NodeKind::document, "acc", "doc", "d.pdf");
  doc.snapshot.modified_at = "2020-01-01T00:00:00.000Z";
  apply(doc);
  {
    auto db = raw();
    // Set by hand, since a created document starts out as dataless and could not show whether the
    // state was kept.
    exec(db, "UPDATE nodes SET hydration = 'hydrated' WHERE remote_id = 'doc'");
  }
  apply(change(ServerOp::metadata_changed, NodeKind::document, "acc", "doc", snapshot("d.pdf")));
  EXPECT_EQ(column("modified_at", "doc"), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(column("hydration", "doc"), "hydrated");
  // An update stamps with a "T" and milliseconds, 23 characters, where the insert wrote 19.
  EXPECT_EQ(column("updated_at", "doc")->size(), 23u);  // "YYYY-MM-DDTHH:MM:SS.mmm"

  apply(change(ServerOp::content_changed, NodeKind::document, "acc", "doc", snapshot("d.pdf")));
  // The dates are compared as text, which works because their fields run from year down to
  // milliseconds.
  EXPECT_GT(column("modified_at", "doc"), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(column("modified_at", "doc")->back(), 'Z');
  EXPECT_EQ(column("hydration", "doc"), "dataless");
}

TEST_F(ChangesTest, ClientRootShowsTheLatestTimeOfAnyChangeInsideIt) {
  auto first = created(NodeKind::document, "acc", "one", "1.pdf");
  first.snapshot.modified_at = "2024-05-02T00:00:00.000Z";
  EXPECT_EQ(apply(first).changed, (Ids{"one", "acc"}));
  EXPECT_EQ(column("modified_at", "acc"), "2024-05-02T00:00:00.000Z");

  auto older = created(NodeKind::document, "acc", "two", "2.pdf");
  older.snapshot.modified_at = "2024-05-01T00:00:00.000Z";
  // A date older than the root's leaves the root untouched, so it is not reported either.
  EXPECT_EQ(apply(older).changed, Ids{"two"});
  EXPECT_EQ(column("modified_at", "acc"), "2024-05-02T00:00:00.000Z");
}

TEST_F(ChangesTest, ClientRootIsRedatedOnlyByALaterTime) {
  // `stored` is a SQL literal so that a case can hold NULL or a blob. One millisecond more is
  // enough to redate, an equal time is not, and an empty time sorts before every date.
  const struct {
    const char* stored;  // SQL literal
    const char* time;
    bool redated;
  } cases[] = {
      {"NULL", "2024-05-01T00:00:00.000Z", true},
      {"'2024-05-01T00:00:00.000Z'", "2024-05-01T00:00:00.001Z", true},
      {"'2024-05-01T00:00:00.000Z'", "2024-05-01T00:00:00.000Z", false},
      {"'2024-05-02T00:00:00.000Z'", "2024-05-01T00:00:00.000Z", false},
      {"'2024-05-01T00:00:00.000Z'", "", false},
      {"X'00'", "2024-05-01T00:00:00.000Z", false},  // a blob sorts after any text
  };
  int n = 0;
  for (const auto& [stored, time, redated] : cases) {
    SCOPED_TRACE(std::string(stored) + " then " + time);
    // A client of its own for each case keeps the dates of earlier cases out of it.
    const std::string client = "client-" + std::to_string(++n);
    // The root has to exist first, so that its date can be set before the change arrives.
    ok(store().upsert_account_root(client, "Client"));
    {
      auto db = raw();
      exec(db, "UPDATE nodes SET modified_at = " + std::string(stored) + " WHERE remote_id = '" +
                   client + "'");
    }
    auto doc = created(NodeKind::document, client, client + "-doc", "d.pdf");
    doc.snapshot.modified_at = time;
    auto changed = apply(doc).changed;
    // A root is reported as changed exactly when it is redated.
    EXPECT_EQ(std::find(changed.begin(), changed.end(), client) != changed.end(), redated);
    auto db = raw();
    // quote() returns the value as a SQL literal, so NULL and the blob can be compared with
    // `stored` as they are written in the table.
    EXPECT_EQ(text_of(db, "SELECT quote(modified_at) FROM nodes WHERE remote_id = '" + client + "'"),
              redated ? "'" + std::string(time) + "'" : std::string(stored));
  }
}

TEST_F(ChangesTest, TrashRemovesTheSubtreeInOneStatementDeepestFirst) {
  apply(created(NodeKind::folder, "acc", "top", "Top"));
  apply(created(NodeKind::folder, "acc", "mid", "Mid", "top"));
  apply(created(NodeKind::document, "acc", "leaf", "leaf.pdf", "mid"));
  // Shares the name key of "Top", so it gets a new stamp once that folder is gone.
  apply(created(NodeKind::document, "acc", "twin", "TOP"));
  {
    auto db = raw();
    // A row without a remote id, inside "mid". It cannot appear among the deleted ids, so the
    // final row count is what proves that it went too.
    exec(db,
         "INSERT INTO nodes(account_id, parent_node, kind, name, updated_at) "
         "SELECT 'acc', node_id, 'document', 'local only', 'x' FROM nodes WHERE remote_id = 'mid'");
  }
  auto trash = change(ServerOp::trashed, NodeKind::folder, "acc", "top", snapshot("Top"));
  // Later than the root's date, so the root is redated and reported after the twin.
  trash.snapshot.modified_at = "2030-01-01T00:00:00.000Z";
  auto effect = apply(trash);
  EXPECT_EQ(effect.deleted, (Ids{"leaf", "mid", "top"}));
  EXPECT_EQ(effect.changed, (Ids{"twin", "acc"}));
  auto db = raw();
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes"), 2);  // the client root and the twin
}

TEST_F(ChangesTest, TrashOfAnUnknownDocumentStillDatesTheRootAndSettlesItsUpload) {
  // Creates the client root; "ghost" itself never gets a row.
  apply(created(NodeKind::folder, "acc", "f", "F"));
  ok(store().remember_upload("drive:new", "u1", "aa", 1, 5));
  ok(store().mark_upload_promoted("drive:new", "ghost"));
  auto trash = change(ServerOp::trashed, NodeKind::document, "acc", "ghost", snapshot("g"));
  trash.snapshot.modified_at = "2030-01-01T00:00:00.000Z";
  auto effect = apply(trash);
  // With no row to remove, nothing is listed as deleted, yet the root takes the date and the
  // upload promoted to "ghost" is settled.
  EXPECT_EQ(effect, (ChangeEffect{{"acc"}, {}}));
  EXPECT_EQ(ok(store().upload_session("drive:new")), std::nullopt);
}

TEST_F(ChangesTest, DocumentRowArrivingSettlesTheUploadThatPromotedIt) {
  ok(store().remember_upload("drive:x", "u1", "aa", 1, std::nullopt));
  ok(store().mark_upload_promoted("drive:x", "doc"));
  // Not marked as promoted, so it must outlive the arrival of "doc".
  ok(store().remember_upload("drive:y", "u2", "bb", 2, std::nullopt));
  apply(created(NodeKind::document, "acc", "doc", "d.pdf"));
  EXPECT_EQ(ok(store().upload_session("drive:x")), std::nullopt);
  EXPECT_NE(ok(store().upload_session("drive:y")), std::nullopt);
}

TEST_F(ChangesTest, RevokeRemovesTheWholeClientAndGrantBringsItsRootBack) {
  apply(created(NodeKind::document, "acc", "doc", "d.pdf"));
  apply(created(NodeKind::document, "other", "keep", "k.pdf"));
  auto effect = apply(change(ServerOp::subtree_revoked, NodeKind::account, "acc", "acc", snapshot("")));
  // The contents are listed before the root, and the root counts as deleted, not as changed.
  EXPECT_EQ(effect, (ChangeEffect{{}, {"doc", "acc"}}));
  EXPECT_EQ(ok(store().account_root_ids()), Ids{"other"});

  effect = apply(change(ServerOp::subtree_granted, NodeKind::account, "acc", "acc", snapshot("")));
  EXPECT_EQ(effect, (ChangeEffect{{"acc"}, {}}));
  EXPECT_EQ(ok(store().account_root_ids()), (Ids{"acc", "other"}));
  // The grant restores just the root; the contents do not come back with it.
  EXPECT_FALSE(ok(store().has_account_contents("acc")));
  EXPECT_TRUE(ok(store().has_account_contents("other")));
}

TEST_F(ChangesTest, ClientLevelChangeNeverRenamesTheRoot) {
  ok(store().upsert_account_root("acc", "Acme"));
  // The snapshot carries another name on purpose: the root is reported as changed but keeps the
  // name from the listing.
  auto effect = apply(change(ServerOp::renamed, NodeKind::account_root, "acc", "acc",
                             snapshot("Feed Name")));
  EXPECT_EQ(effect.changed, Ids{"acc"});
  EXPECT_EQ(ok(store().item("acc"))->name, "Acme");
}

TEST_F(ChangesTest, UnknownOperationWritesNothing) {
  auto effect = apply(change(ServerOp::other, NodeKind::document, "acc", "doc", snapshot("d")));
  EXPECT_EQ(effect, ChangeEffect{});
  auto db = raw();
  // Zero rows means that not even the client's root was created.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes"), 0);
}

TEST_F(ChangesTest, BatchWhoseThirdChangeFailsLeavesNothingAndAnswersThatError) {
  apply(created(NodeKind::folder, "acc", "busy", "Busy"));
  {
    auto db = raw();
    // A queued local operation keeps its row from being deleted.
    exec(db,
         "INSERT INTO pending_ops(node_id, op, payload, idempotency_key) "
         "SELECT node_id, 'rename', '{}', 'k' FROM nodes WHERE remote_id = 'busy'");
  }
  // The two documents could be stored on their own; the trash fails on the queued operation's
  // foreign key, and the batch has to take both back.
  std::vector<ServerChange> batch{
      created(NodeKind::document, "acc", "one", "1.pdf"),
      created(NodeKind::document, "acc", "two", "2.pdf"),
      change(ServerOp::trashed, NodeKind::folder, "acc", "busy", snapshot("Busy")),
  };
  auto result = store().apply_batch(batch);
  ASSERT_FALSE(result);
  // Stops the test before the next line would use a null pointer.
  ASSERT_NE(result.error().sqlite(), nullptr);
  EXPECT_EQ(result.error().sqlite()->code, 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  EXPECT_EQ(ok(store().node_id_by_remote("one")), std::nullopt);
  EXPECT_EQ(ok(store().node_id_by_remote("two")), std::nullopt);
  EXPECT_NE(ok(store().node_id_by_remote("busy")), std::nullopt);
}

TEST_F(ChangesTest, MissingParentNamesOnlyAnAbsentParentOfAnItemChange) {
  apply(created(NodeKind::folder, "acc", "known", "K"));
  // An empty parent id counts as none. An account's own change, a trash and an unknown operation
  // report nothing missing, even when they name "absent".
  struct Case {
    ServerChange change;
    std::optional<std::string> missing;
  } cases[] = {
      {created(NodeKind::document, "acc", "d", "d", "absent"), "absent"},
      {created(NodeKind::document, "acc", "d", "d", "known"), std::nullopt},
      {created(NodeKind::document, "acc", "d", "d", ""), std::nullopt},
      {created(NodeKind::document, "acc", "d", "d"), std::nullopt},
      {created(NodeKind::account, "acc", "acc", "a", "absent"), std::nullopt},
      {change(ServerOp::trashed, NodeKind::document, "acc", "d", snapshot("d", "absent")),
       std::nullopt},
      {change(ServerOp::other, NodeKind::document, "acc", "d", snapshot("d", "absent")),
       std::nullopt},
  };
  for (const auto& [given, missing] : cases) {
    EXPECT_EQ(ok(store().surroundings(given)).missing_parent, missing) << given.item_id;
  }
}

TEST_F(ChangesTest, DirtyDocumentsAreCountedThroughTheWholeSubtree) {
  apply(created(NodeKind::folder, "acc", "top", "Top"));
  apply(created(NodeKind::document, "acc", "a", "a", "top"));
  apply(created(NodeKind::document, "acc", "b", "b", "top"));
  {
    auto db = raw();
    // Both documents sit two levels below the client root, so finding them from "acc" takes a walk
    // through "top".
    exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id IN ('a', 'b')");
  }
  EXPECT_EQ(ok(store().dirty_documents_under("acc")), 2);
  // The starting item counts itself, and an id with no row counts zero.
  EXPECT_EQ(ok(store().dirty_documents_under("a")), 1);
  EXPECT_EQ(ok(store().dirty_documents_under("nobody")), 0);
}

}  // namespace
}  // namespace tq::syncstate::testing
