// Finder's edits written back against the fake service's Drive: what each sends, what it
// records, what it refuses without a word to the service, the mass-operation breaker, and
// the feed's echo of an edit finding the store already up to date.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core_drive_fixture.hpp"
#include "held_quarantine_post.hpp"
#include "tq/drived/write_back.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using Item = std::expected<reconcile::FileItem, ApiError>;
using tq::testing::Reply;

constexpr std::string_view kBreakerText =
    "too many files changed at once \u2014 Velmora paused syncing to protect the client's documents. Syncing "
    "resumes automatically after a minute of quiet.";
// Expected wherever an edit names the empty id: as the target of a move or a creation, and, before
// the first seed, as the item to delete.
constexpr std::string_view kTopOfDrive =
    "Nothing can be saved at the top of the Drive. Put it inside one of the clients' folders.";

// An error of another kind comes back as text too, so a comparison with the expected refusal fails
// showing what really happened instead of reading through a null pointer.
std::string refusal_text(const ApiError& error) {
  const auto* refused = error.get_if<ApiError::Refused>();
  return refused ? refused->message : "not a refusal: " + error.to_string();
}

// Each wrapper runs one write-back call to its end on the runtime and blocks the test thread
// meanwhile. Tests that need something else to happen during a call use spawn_future or a held
// answer instead.
class CoreWriteBackTest : public CoreDriveFixture {
 protected:
  static Item rename(Core& core, std::string id, std::string name) {
    return run_on_runtime(core.write_back().rename(std::move(id), std::move(name)));
  }
  static Item move(Core& core, std::string id, std::string parent) {
    return run_on_runtime(core.write_back().move(std::move(id), std::move(parent)));
  }
  static std::expected<void, ApiError> remove(Core& core, std::string id) {
    return run_on_runtime(core.write_back().remove(std::move(id)));
  }
  // None when `outcome` succeeded, else what failed it.
  template <typename Outcome>
  static std::optional<std::string> failure_of(const Outcome& outcome) {
    // The sense is turned round: an empty result is success. Callers therefore write
    // ASSERT_FALSE(refused) to demand that an edit went through, and print *refused when it did
    // not.
    if (outcome) return std::nullopt;
    return outcome.error().to_string();
  }
  // d1's name, folder and size, in the Drive and on the service; none once deleted.
  using Shown = std::optional<std::tuple<std::string, std::string, std::int64_t>>;
  // The content version is left out. The tests that compare this give each colleague's version a
  // new size, so a lost version shows as a wrong size.
  static Shown stored_d1(Core& core) {
    const auto item = stored(core, "d1");
    if (!item) return std::nullopt;
    return std::tuple(item->name, item->parent_id, item->size);
  }
  // A missing folder or size becomes "" or 0, so that the result has the same type as the stored
  // row and the two can be compared directly.
  Shown d1_on_service() const {
    const auto item = drive_.item("d1");
    if (!item) return std::nullopt;
    return std::tuple(item->name, item->parent_id.value_or(""), item->size.value_or(0));
  }

  // A move of d1 into Archive (f3), a rename, and its deletion last, which leaves no document
  // for another; each answers its failure, if any.
  struct EditOfD1 {
    const char* name;
    // Runs only when called, so a test can choose the moment of the edit between holding and
    // releasing a page. It refers to the core it was made for and must not outlive it.
    std::function<std::optional<std::string>()> edit;
  };
  // The three run in this order against one core, and each starts from what the one before left:
  // the rename finds d1 already in f3. Callers add f3 before they seed the core, since a move to a
  // folder the Drive does not know is refused.
  static std::vector<EditOfD1> edits_of_d1(Core& core) {
    return {{"a move", [&core] { return failure_of(move(core, "d1", "f3")); }},
            {"a rename", [&core] { return failure_of(rename(core, "d1", "Q1 final.pdf")); }},
            {"a deletion", [&core] { return failure_of(remove(core, "d1")); }}};
  }


  // What Finder sees of an item apart from the row's own dates, which every applied change
  // restamps.
  static std::optional<reconcile::FileItem> as_recorded(std::optional<reconcile::FileItem> item) {
    // Works on a copy and blanks both fields in it; a missing item passes through as missing, so a
    // deleted item can be compared in the same way.
    if (item) item->metadata_version = item->modified_at = "";
    return item;
  }
  // Pulls the feed, which carries the service's echo of the edit; the item must stay as the
  // write-back recorded it.
  static void expect_echo_changes_nothing(Core& core, const std::string& id) {
    // Read before the pull, so it holds what the write-back itself recorded. For a deleted item it
    // is none, and the check is then that the echo does not bring the item back.
    const auto before = as_recorded(stored(core, id));
    auto pulled = run_on_runtime(core.drive_sync().sync_down());
    // A failed ASSERT leaves this helper only, not the test that called it; the calling test goes
    // on, though it is marked as failed.
    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(as_recorded(stored(core, id)), before) << id;
  }
};

// Renames a folder and a document, which go to different paths of the service, and follows each
// from the request body through the answer to the stored row.
TEST_F(CoreWriteBackTest, RenamesSendTheNameAndRecordWhatTheServiceSettledOn) {
  auto core = seeded_core();

  auto folder = rename(*core, "f1", "Taxes");
  auto document = rename(*core, "d1", "Q1 final.pdf");

  // The message after << is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value. The other tests rely on the same.
  ASSERT_TRUE(folder) << folder.error().to_string();
  ASSERT_TRUE(document) << document.error().to_string();
  EXPECT_EQ(firm_.requests_for("PATCH", "/v1/documents/folders/f1").at(0).body, R"({"name":"Taxes"})");
  EXPECT_EQ(firm_.requests_for("PATCH", "/v1/documents/d1").at(0).body, R"({"name":"Q1 final.pdf"})");
  EXPECT_EQ(folder->name, "Taxes");
  EXPECT_EQ(document->name, "Q1 final.pdf");
  EXPECT_EQ(drive_.item("d1")->name, "Q1 final.pdf");
  // A rename leaves the contents alone, so the tag in the row must equal the tag in the answer:
  // losing the digest part would make the document look changed.
  EXPECT_EQ(stored(*core, "d1")->content_version, document->content_version) << "the digest stays in the tag";
  expect_echo_changes_nothing(*core, "d1");
  // Read after the pull in the line above, so it also covers the folder: its echo has been applied
  // by then and the name still stands.
  EXPECT_EQ(stored(*core, "f1")->name, "Taxes");
}

// The answer names the document differently from the request, "Q1 (2).pdf" for "Q1.pdf", and the
// service's name wins. The answers that carry only an id, as in the next test, leave the requested
// name standing.
TEST_F(CoreWriteBackTest, ADocumentRenameAnswersTheNameTheServiceSettledOn) {
  auto core = seeded_core();
  firm_.always("PATCH", "/v1/documents/d1", Reply::json(200, R"({"id":"d1","name":"Q1 (2).pdf"})"));

  auto renamed = rename(*core, "d1", "Q1.pdf");

  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->name, "Q1 (2).pdf");
}

TEST_F(CoreWriteBackTest, AnEditTheStoreCannotRecordIsAnsweredAsTheServiceConfirmedIt) {
  auto core = seeded_core();
  // The store's lock breaks while the request is out: nothing local can be read or written.
  firm_.handle("PATCH", "/v1/documents/d1", [&core](const tq::testing::RecordedRequest&) {
    // The throw has to happen while held is in scope, so that the lock is given up by unwinding;
    // that is what breaks it. Catching the exception here lets the handler still answer 200, so
    // the service's side of the edit succeeds.
    try {
      auto held = core->parts().store.lock();
      throw std::runtime_error("failed while holding the store");
    } catch (const std::runtime_error&) {
    }
    return Reply::json(200, R"({"id":"d1"})");
  });

  auto renamed = rename(*core, "d1", "Q1 final.pdf");

  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->name, "Q1 final.pdf");
  // The request did not carry the folder, and the store can no longer be read, so this comes from
  // what was known of the item before the request went out.
  EXPECT_EQ(renamed->parent_id, "f1");
  // The tag is the revision, a dash and the start of the digest, all in quotes. With revision 1
  // and no digest only "1-" is left.
  EXPECT_EQ(renamed->content_version, "\"1-\"") << "the revision stays; the digest could not be read";
  // The digit separators are not part of the number: the expected text is pending-1767225600000.
  // It marks a row version made up locally, since no stored one could be read.
  EXPECT_EQ(renamed->metadata_version, "pending-" + std::to_string(1'767'225'600'000));
  EXPECT_EQ(renamed->modified_at, "");
}

// Three moves in a row: the document into f3, f3 with the document inside it into f1, then f3 back
// to the client's top level. The last shows how the two sides name the same place differently.
TEST_F(CoreWriteBackTest, MovesSendTheirTargetAndAFolderOntoTheClientRootSendsTheNilUuid) {
  auto core = seeded_core();
  drive_.add_item(fake_folder("f3", "smith", "Archive"));
  // The folder was added after the seed, so the store learns of it only through this pass. Without
  // it the moves that name f3 would be refused as naming an item the Drive does not know.
  ASSERT_TRUE(run_on_runtime(core->drive_sync().sync_down()));

  auto document = move(*core, "d1", "f3");
  auto folder = move(*core, "f3", "f1");
  auto to_top = move(*core, "f3", "smith");

  ASSERT_TRUE(document) << document.error().to_string();
  ASSERT_TRUE(folder) << folder.error().to_string();
  ASSERT_TRUE(to_top) << to_top.error().to_string();
  EXPECT_EQ(firm_.requests_for("POST", "/v1/documents/d1/move").at(0).body, R"({"folderId":"f3"})");
  // Both moves of f3 go to the same path, so they are told apart by their order: [0] is the move
  // into f1, [1] the one to the top.
  const auto folder_moves = firm_.requests_for("POST", "/v1/documents/folders/f3/move");
  ASSERT_EQ(folder_moves.size(), 2u);
  EXPECT_EQ(folder_moves[0].body, R"({"parentId":"f1"})");
  // The Drive shows the client as the parent, but on the service a folder at the top has no parent
  // at all. The write-back turns the client's id into the nil UUID on the way out, and the answer
  // carries "smith" again.
  EXPECT_EQ(folder_moves[1].body, R"({"parentId":"00000000-0000-0000-0000-000000000000"})");
  EXPECT_EQ(document->parent_id, "f3");
  EXPECT_EQ(to_top->parent_id, "smith");
  EXPECT_EQ(drive_.item("f3")->parent_id, std::nullopt);
  expect_echo_changes_nothing(*core, "f3");
  // Moving f3 twice did not touch its child: the document's own parent is still f3.
  EXPECT_EQ(stored(*core, "d1")->parent_id, "f3");
}

// The same folder is deleted twice and then a document outside it. The repeat must succeed,
// because whoever asks may not have heard the first answer.
TEST_F(CoreWriteBackTest, DeletesRemoveTheItemWithItsSubtreeAndARepeatIsHarmless) {
  auto core = seeded_core();

  auto folder = remove(*core, "f1");
  auto again = remove(*core, "f1");
  auto document = remove(*core, "d2");

  ASSERT_TRUE(folder) << folder.error().to_string();
  ASSERT_TRUE(again) << again.error().to_string();
  ASSERT_TRUE(document) << document.error().to_string();
  // Three calls but only two requests: the second deletion of f1 was answered from the store,
  // which no longer held it.
  EXPECT_EQ(document_requests(),
            (std::vector<std::string>{"DELETE /v1/documents/folders/f1", "DELETE /v1/documents/d2"}));
  EXPECT_EQ(stored(*core, "f1"), std::nullopt);
  // No request named d1; it left the store because it was inside f1.
  EXPECT_EQ(stored(*core, "d1"), std::nullopt);
  EXPECT_EQ(stored(*core, "d2"), std::nullopt);
  expect_echo_changes_nothing(*core, "d1");
}

TEST_F(CoreWriteBackTest, ADeleteTheServiceAnswersNotFoundLeavesTheDriveWithoutTheItem) {
  auto core = seeded_core();
  // The Drive still lists them, the service no longer holds them, and no entry of its feed
  // will tell of that again.
  firm_.always("DELETE", "/v1/documents/folders/f1", Reply::json(404, R"({"title":"no such folder"})"));
  firm_.always("DELETE", "/v1/documents/d2", Reply::json(404, R"({"title":"no such document"})"));

  // The folder goes first and takes d1 with it. A 404 counts as success, as the item is gone
  // either way, and the row is removed at once because nothing later would remove it.
  for (const std::string id : {"f1", "d2"}) {
    auto removed = remove(*core, id);
    EXPECT_TRUE(removed) << id << ": " << removed.error().to_string();
    EXPECT_EQ(stored(*core, id), std::nullopt) << id;
  }
  EXPECT_EQ(stored(*core, "d1"), std::nullopt) << "with the folder";
}

// Each case is refused from what the store knows: the kind of item, its client and its target. The
// texts are compared in full, since they are what the user gets to read.
TEST_F(CoreWriteBackTest, WhatTheDriveDoesNotAllowIsRefusedBeforeAnythingIsSent) {
  auto core = seeded_core();
  struct Case {
    const char* name;
    std::function<std::expected<void, ApiError>()> edit;
    std::string_view refusal;
  };
  // Drops the item from a successful answer, so that edits answering an item and deletions, which
  // answer nothing, fit in one table.
  const auto as_void = [](Item item) -> std::expected<void, ApiError> {
    if (!item) return std::unexpected(std::move(item.error()));
    return {};
  };
  const auto src = source("new.pdf", "new");
  const std::vector<Case> cases{
      {"rename a client", [&] { return as_void(rename(*core, "smith", "S")); },
       "A client's folder can't be renamed from the Drive. Rename the client in the staff hub and the folder "
       "follows."},
      {"move a client", [&] { return as_void(move(*core, "smith", "smith")); }, "A client's folder can't be moved."},
      {"move across clients", [&] { return as_void(move(*core, "f1", "f2")); },
       "Files and folders can't be moved from one client's folder to another's. Copy the file into the other "
       "client's folder instead, or move it from the staff hub."},
      {"move into a file", [&] { return as_void(move(*core, "f1", "d1")); }, "Nothing can be moved into a file."},
      {"move a file to the client's top", [&] { return as_void(move(*core, "d1", "smith")); },
       "Files can't be saved at the top of a client's folder. Move the file into one of the client's folders and it "
       "will upload from there."},
      {"move to the top of the Drive", [&] { return as_void(move(*core, "d1", "")); }, kTopOfDrive},
      {"delete a client", [&] { return remove(*core, "jones"); }, "A client's folder can't be deleted from the Drive."},
      {"folder inside a file",
       [&] { return as_void(run_on_runtime(core->write_back().create_folder("d1", "New"))); },
       "A folder can't be created inside a file."},
      {"folder at the top of the Drive",
       [&] { return as_void(run_on_runtime(core->write_back().create_folder("", "New"))); }, kTopOfDrive},
      {"file at the client's top",
       [&] { return as_void(run_on_runtime(core->write_back().create_file("smith", "new.pdf", src))); },
       "Files can't be saved at the top of a client's folder. Move the file into one of the client's folders and it "
       "will upload from there."},
      {"file inside a file",
       [&] { return as_void(run_on_runtime(core->write_back().create_file("d1", "new.pdf", src))); },
       "A file can't be saved inside another file."},
      {"file at the top of the Drive",
       [&] { return as_void(run_on_runtime(core->write_back().create_file("", "new.pdf", src))); }, kTopOfDrive},
      {"new contents of a folder",
       [&] { return as_void(run_on_runtime(core->write_back().replace_contents("f1", src, std::nullopt))); },
       "Only a file's contents can be replaced."},
      {"an item the Drive no longer knows", [&] { return as_void(rename(*core, "gone", "x")); },
       "This item is no longer on the Drive \u2014 someone may have moved or deleted it. Nothing was changed on the "
       "server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = c.edit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refusal_text(refused.error()), c.refusal);
  }
  // Checked once after the loop: a request sent by any of the cases would show up in this list.
  EXPECT_EQ(document_requests(), std::vector<std::string>{});
}

// An empty store cannot tell an unknown item from one that has not arrived yet. Before the seed
// the answer is therefore a transport error, where the seeded Drive in the test above refuses the
// same kind of request as naming an item that is gone.
TEST_F(CoreWriteBackTest, BeforeTheFirstSeedUnknownItemsAreStillLoading) {
  auto core = make_core();

  auto renamed = rename(*core, "d1", "x");
  auto deleted = remove(*core, "d1");
  auto top = remove(*core, "");

  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().to_string(), "transport: drive item d1 is not loaded yet \u2014 the Drive is still loading");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_string(), "transport: drive item d1 is not loaded yet \u2014 the Drive is still loading");
  ASSERT_FALSE(top);
  EXPECT_EQ(refusal_text(top.error()), kTopOfDrive);
  // The empty id is refused before the seed but counts as already deleted after it. The temporary
  // core lives until the call has returned, which is enough because remove blocks.
  EXPECT_TRUE(remove(*seeded_core(), "")) << "the seeded Drive holds no such item: already gone";
}

TEST_F(CoreWriteBackTest, TheServicesRefusalIsAnsweredAndNothingIsRecorded) {
  auto core = seeded_core();
  // Set after the seed and with no pass since, so the store does not know of it: the rename is
  // sent, and the 403 comes from the service.
  drive_.set_read_only("d1", true);

  auto renamed = rename(*core, "d1", "x.pdf");

  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().to_string(), "http 403: the item is read-only");
  EXPECT_EQ(stored(*core, "d1")->name, "Q1.pdf");
}

// The clock moves only when the test advances it, so the fifty deletes fall on one instant and the
// limit can be tested to the millisecond. Documents b0 to b49 use it up, b50 is the one refused,
// and b51 serves for the move.
TEST_F(CoreWriteBackTest, TheBreakerRefusesTheFiftyFirstDeleteForAMinuteWhileMovesStillPass) {
  for (int i = 0; i < 53; ++i) drive_.add_item(fake_document("b" + std::to_string(i), "smith", "b.pdf", "f1"));
  drive_.add_item(fake_folder("f3", "smith", "Archive"));
  auto core = seeded_core();
  // Were this refusal counted, the loop would fail at i = 49, which would then be the fifty-first
  // delete.
  ASSERT_FALSE(remove(*core, "smith")) << "a refused delete is not counted";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(remove(*core, "b" + std::to_string(i))) << i;

  auto tripped = remove(*core, "b50");
  auto moved = move(*core, "b51", "f3");
  clock_->advance(59'999ms);
  // At 59,999 ms the breaker still holds, and 1 ms later it lets the delete through. This second
  // refusal therefore did not start the minute afresh.
  auto still_tripped = remove(*core, "b50");
  clock_->advance(1ms);
  auto after_a_minute = remove(*core, "b50");

  ASSERT_FALSE(tripped);
  EXPECT_EQ(tripped.error().to_string(), "http 429: " + std::string(kBreakerText));
  EXPECT_TRUE(moved) << "moves count on their own";
  ASSERT_FALSE(still_tripped);
  EXPECT_EQ(still_tripped.error().http_status(), 429);
  EXPECT_TRUE(after_a_minute) << after_a_minute.error().to_string();
  EXPECT_TRUE(drive_.item("b50") == std::nullopt);
  // b50 was asked for three times and sent once, on the last try.
  EXPECT_EQ(firm_.requests_for("DELETE", "/v1/documents/b50").size(), 1u) << "a refused delete is never sent";
}

TEST_F(CoreWriteBackTest, ANewFolderIsCreatedInTheParentOrAtTheClientsTopLevel) {
  auto core = seeded_core();

  auto inside = run_on_runtime(core->write_back().create_folder("f1", "2026"));
  auto top = run_on_runtime(core->write_back().create_folder("smith", "Payroll"));

  ASSERT_TRUE(inside) << inside.error().to_string();
  ASSERT_TRUE(top) << top.error().to_string();
  const auto creates = firm_.requests_for("POST", "/v1/documents/folders");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].body, R"({"name":"2026","parentId":"f1"})");
  // At the top level there is no parent folder to name, so the client and the access level are
  // sent instead; inside a folder the parent alone is enough.
  EXPECT_EQ(creates[1].body, R"({"accessLevel":"private","accountId":"smith","name":"Payroll"})");
  EXPECT_EQ(inside->parent_id, "f1");
  EXPECT_EQ(top->parent_id, "smith");
  EXPECT_TRUE(top->is_folder);
  // The id comes from the answer, as the service chooses it. An echo that did not match the
  // recorded row would show here as a change.
  expect_echo_changes_nothing(*core, top->id);
}

TEST_F(CoreWriteBackTest, ANewFileIsUploadedIntoItsFolderAndRecordedAsRevisionOne) {
  auto core = seeded_core();
  const auto src = source("scan.pdf", "scanned");

  // The document is named by the argument, Receipt.pdf, not by the local file, scan.pdf.
  auto created = run_on_runtime(core->write_back().create_file("f1", "Receipt.pdf", src));

  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->id, "doc-1");
  EXPECT_EQ(created->name, "Receipt.pdf");
  EXPECT_EQ(created->parent_id, "f1");
  // The length of "scanned", the bytes that were uploaded.
  EXPECT_EQ(created->size, 7);
  const auto digest = documents_.receipts().at(0).sha256;
  EXPECT_EQ(created->content_version, "\"1-" + digest.substr(0, 8) + "\"");
  EXPECT_EQ(drive_.item("doc-1")->name, "Receipt.pdf");
  expect_echo_changes_nothing(*core, "doc-1");
}

TEST_F(CoreWriteBackTest, ACreateRepeatedWhileTheScanRunsResumesTheFirstUpload) {
  // With no time to poll, the first call gives up as soon as it finds the scan still running, and
  // the test need not wait.
  auto core = seeded_core(api::PollBudget{0s, 0s, 0s});
  documents_.settle_on_complete(false);
  documents_.scanning_reads(1);
  const auto src = source("scan.pdf", "scanned");

  auto pending = run_on_runtime(core->write_back().create_file("f1", "Receipt.pdf", src));
  // Read between the two calls; after the second the document is recorded and the check would mean
  // nothing.
  const auto recorded_while_pending = stored(*core, "doc-1");
  // The same folder, name and source as before are what let this call find the first upload. It
  // picks up the open session and only waits for the outcome.
  auto resumed = run_on_runtime(core->write_back().create_file("f1", "Receipt.pdf", src));

  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().kind(), ApiError::Kind::ScanPending);
  EXPECT_EQ(recorded_while_pending, std::nullopt) << "nothing is recorded before the service confirms";
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_EQ(resumed->id, "doc-1");
  EXPECT_EQ(documents_.sessions().size(), 1u);
  EXPECT_EQ(documents_.receipts().size(), 1u) << "the bytes went once";
}

// A host that stopped waiting for a creation offers it again while the first call still sends
// the bytes: both calls answer the one document it makes.
TEST_F(CoreWriteBackTest, ACreateRepeatedWhileTheFirstStillSendsItsBytesMakesOneDocument) {
  auto core = seeded_core();
  const auto src = source("scan.pdf", "scanned");
  HeldQuarantinePost held(documents_);
  auto first = base::spawn_future(core->write_back().create_file("f1", "Draft.pdf", src));
  // Without this wait the second call could start before the first had reached the upload, and the
  // overlap would not be tested.
  ASSERT_TRUE(held.arrived());

  auto repeated = base::spawn_future(core->write_back().create_file("f1", "Draft.pdf", src));
  // The runtime runs what was handed to it in order: the repeated call has begun before the
  // first one's bytes are through.
  run_on_runtime([]() -> Task<void> { co_return; }());
  // Has to come before the get() calls below: the first call cannot finish while its bytes are
  // held, and the test would block on it.
  held.release();
  const struct {
    const char* call;
    Item answer;
  } answers[] = {{"first", first.get()}, {"repeated", repeated.get()}};

  EXPECT_EQ(documents_.sessions().size(), 1u);
  EXPECT_EQ(documents_.receipts().size(), 1u) << "the bytes went once";
  // Counts by the start of the name, so a second document would be found even if it had been given
  // a slightly different name.
  const auto drafts = std::ranges::count_if(drive_.items_of("smith"), [](const auto& item) {
    return item.name.starts_with("Draft");
  });
  EXPECT_EQ(drafts, 1);
  // Reads the database file over a connection of its own, so it sees what was really written and
  // not what the core believes.
  auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  EXPECT_EQ(syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions"), 0)
      << "no session outlives the creation";
  for (const auto& [call, answer] : answers) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->id, "doc-1");
    EXPECT_EQ(answer->name, "Draft.pdf");
  }
}

TEST_F(CoreWriteBackTest, NewContentsAreCheckedAgainstTheBaseRevisionAndRecordedOneAbove) {
  auto core = seeded_core();
  drive_.replace_content("d1", 3, std::string(64, 'b'));  // now at revision 2
  ASSERT_TRUE(run_on_runtime(core->drive_sync().sync_down()));
  // Taken after the pass, so the base is revision 2. Of this tag, "2-bbbbbbbb", only the revision
  // goes to the service, as If-Match "2"; the new contents then become revision 3.
  const auto base = stored(*core, "d1")->content_version;

  auto replaced = run_on_runtime(core->write_back().replace_contents("d1", source("edited.pdf", "edited"), base));

  ASSERT_TRUE(replaced) << replaced.error().to_string();
  const auto session = documents_.sessions().at(0);
  EXPECT_EQ(session.version_of, "d1");
  EXPECT_EQ(session.if_match, "\"2\"");
  // The session carries the local file's name, but that does not rename the document, as the next
  // check shows.
  EXPECT_EQ(session.file_name, "edited.pdf");
  EXPECT_EQ(replaced->name, "Q1.pdf") << "the document keeps its name";
  EXPECT_EQ(replaced->content_version, "\"3-" + documents_.receipts().at(0).sha256.substr(0, 8) + "\"");
  EXPECT_EQ(drive_.item("d1")->content_rev, 3);
  expect_echo_changes_nothing(*core, "d1");
}

TEST_F(CoreWriteBackTest, NoUploadSessionOutlivesTheSaveThatMadeIt) {
  auto core = seeded_core();
  // Opens a new connection for each count, so every call reads the table as it stands at that
  // moment.
  const auto upload_sessions = [this] {
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    return syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions");
  };

  auto created = run_on_runtime(core->write_back().create_file("f1", "Receipt.pdf", source("a.pdf", "first")));
  ASSERT_TRUE(created) << created.error().to_string();
  // Each new version comes back under a document id of its own, not the item's.
  for (const auto* contents : {"second", "third"}) {
    auto replaced = run_on_runtime(
        core->write_back().replace_contents(created->id, source("b.pdf", contents), std::nullopt));
    ASSERT_TRUE(replaced) << replaced.error().to_string();
  }
  // A creation and two new versions have gone through by now, and each has to have removed its own
  // session.
  EXPECT_EQ(upload_sessions(), 0);

  // A later file under the same name and of the same size is a new upload: its bytes are sent.
  auto same_name = run_on_runtime(core->write_back().create_file("f1", "Receipt.pdf", source("c.pdf", "other")));
  // "other" is as long as "first", five bytes, and goes to the same folder under the same name. A
  // session left over from the creation could be taken for this upload, and its bytes would not be
  // sent.
  ASSERT_TRUE(same_name) << same_name.error().to_string();
  // One receipt for each of "first", "second", "third" and "other"; three would mean that the last
  // upload was taken for an old one.
  EXPECT_EQ(documents_.receipts().size(), 4u);
  EXPECT_EQ(upload_sessions(), 0);
}

// A save can lose at two points, when the upload is opened and when the scan settles, and both
// must come out as the same kind of error.
TEST_F(CoreWriteBackTest, ALostContentVersionCheckIsAConflict) {
  auto core = seeded_core();
  const auto base = stored(*core, "d1")->content_version;
  drive_.replace_content("d1", 3, std::string(64, 'c'));  // someone else saved first

  // The base is revision 1 while the service is already at 2, so the session is not opened at all.
  auto refused_at_open = run_on_runtime(core->write_back().replace_contents("d1", source("a.pdf", "mine"), base));
  documents_.settle_as({.status = "rejected_conflict"});
  // Without a base there is nothing to check at the start, so this save gets as far as the scan,
  // which then settles as a conflict.
  auto refused_at_scan = run_on_runtime(core->write_back().replace_contents("d1", source("b.pdf", "mine"), std::nullopt));

  ASSERT_FALSE(refused_at_open);
  EXPECT_EQ(refused_at_open.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(firm_.requests_for("POST", "/v1/documents/d1/content-versions").at(0).header("If-Match"), "\"1\"");
  ASSERT_FALSE(refused_at_scan);
  EXPECT_EQ(refused_at_scan.error().kind(), ApiError::Kind::Conflict);
  // No pass has run since the colleague's save, so the row still shows the old revision. A failed
  // save must not move it forward.
  EXPECT_EQ(stored(*core, "d1")->content_version, base) << "nothing is recorded before the service confirms";
}

// The service's answer to an edit carries no feed position. A page the service read before it
// made the edit, holding a colleague's new version of the document under its old name and
// folder, is applied once the edit was answered and recorded: it must not put back what the
// edit changed (nor the document a deletion removed), while its version still lands. The page
// after it, with the edit's echo that would set the row right again, is held meanwhile.
TEST_F(CoreWriteBackTest, APageMadeBeforeAnEditsAnswerDoesNotUndoTheEdit) {
  drive_.add_item(fake_folder("f3", "smith", "Archive"));
  auto core = seeded_core();
  const auto shown = [&] { return stored_d1(*core); };
  const auto on_service = [this] { return d1_on_service(); };
  std::int64_t size = 3;
  for (const auto& c : edits_of_d1(*core)) {
    SCOPED_TRACE(c.name);
    // The value returned is the feed position of this version, compared with the anchor below. The
    // size grows to 4, 5 and 6 over the three cases, so each version can be told from the last
    // although the digest is the same.
    const auto version = drive_.replace_content("d1", ++size, std::string(64, 'b'));
    drive_.hold_feed_answers(true);
    auto pass = base::spawn_future(core->drive_sync().sync_down());
    // Once an answer is held, the service has read its page, and the edit below comes too late to
    // be in it.
    ASSERT_TRUE(tq::testing::wait_until([&] { return drive_.held_feed_answers() == 1; }, 30s));

    const auto refused = c.edit();
    ASSERT_FALSE(refused) << *refused;
    drive_.release_feed_answers();
    // The anchor stands exactly at the colleague's version once its page is applied. It would be
    // further on if the echo had come as well, so this is the moment to look at the row.
    ASSERT_TRUE(tq::testing::wait_until([&] { return core->drive_sync().current_sync_anchor() == version; }, 30s));
    const auto after_the_page = shown();
    // Holding has to end before pass.get(), as the pass still waits for the page with the echo.
    drive_.hold_feed_answers(false);
    auto pulled = pass.get();

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    // For the deletion both sides are none; for the other two the name and folder must come from
    // the edit and the size from the colleague.
    EXPECT_EQ(after_the_page, on_service()) << "the page undid the edit or lost the version";
    EXPECT_EQ(shown(), on_service());
  }
}

// A page asked for once the edit was answered still tells of the document as it was before the
// edit, when the feed holds a colleague's version from before the edit, and the edit's echo comes
// on the next page: it must not undo the edit (nor bring back the document a deletion removed)
// while that page is on its way.
TEST_F(CoreWriteBackTest, APageReadAfterAnEditsAnswerButBeforeItsEchoDoesNotUndoTheEdit) {
  drive_.add_item(fake_folder("f3", "smith", "Archive"));
  auto core = seeded_core();
  // One entry to a page, so the colleague's version and the edit's echo cannot arrive together.
  drive_.set_feed_page_size(1);
  const auto shown = [&] { return stored_d1(*core); };
  const auto on_service = [this] { return d1_on_service(); };
  std::int64_t size = 3;
  for (const auto& c : edits_of_d1(*core)) {
    SCOPED_TRACE(c.name);
    const auto version = drive_.replace_content("d1", ++size, std::string(64, 'b'));
    // Here the edit is answered before the pass starts, unlike in the test above. The page is
    // newer than the answer and yet tells of the older state, so the time of a page alone cannot
    // decide which of the two stands.
    const auto refused = c.edit();
    ASSERT_FALSE(refused) << *refused;
    drive_.hold_feed_answers(true);
    auto pass = base::spawn_future(core->drive_sync().sync_down());
    ASSERT_TRUE(tq::testing::wait_until([&] { return drive_.held_feed_answers() >= 1; }, 30s));
    drive_.release_feed_answers();
    // The first page is applied and the second still held: only the version has arrived, and the
    // edit must stand without its echo.
    ASSERT_TRUE(tq::testing::wait_until([&] { return core->drive_sync().current_sync_anchor() == version; }, 30s));
    const auto between_the_pages = shown();
    drive_.hold_feed_answers(false);
    auto pulled = pass.get();

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    EXPECT_EQ(between_the_pages, on_service()) << "the page undid the edit";
    EXPECT_EQ(shown(), on_service());
  }
}

// A pass heals Smith from a snapshot that the service reads as it stands when asked for, but
// answers only once the Drive has made something in Smith's folder "Tax" meanwhile. The snapshot
// no longer lists "Q1.pdf", which goes; what the Drive made stays.
struct MadeDuringAHeal {
  const char* name;
  bool a_file;        // else a folder
  bool at_pass_end;   // healed for an entry that does not read, else for one under a new folder
};
// Makes GoogleTest print the case's name instead of the bytes of the struct.
void PrintTo(const MadeDuringAHeal& made, std::ostream* out) { *out << made.name; }

class CoreWriteBackHealTest : public CoreWriteBackTest, public ::testing::WithParamInterface<MadeDuringAHeal> {
 protected:
  void TearDown() override {
    // A test that stops early would leave the snapshot's handler waiting for good. The flag is
    // needed because setting the value of a promise twice throws.
    if (!released_) release_.set_value();
    CoreWriteBackTest::TearDown();
  }

  // The feed answers `entry` once after `start`; Smith's snapshot is held until released.
  void serve(std::int64_t start, const std::string& entry, const std::string& snapshot_entries) {
    // The single entry takes the feed from start to start + 1. The snapshot carries the same
    // anchor, so nothing is left to pull after it.
    const auto at = std::to_string(start + 1);
    const auto page = R"({"latestAnchor":)" + at + R"(,"entries":[)" + entry + "]}";
    firm_.handle("GET", "/v1/drive/changes", [=](const tq::testing::RecordedRequest& request) {
      // Only the first request gets the entry; later ones get an empty page at the same anchor,
      // which lets the pass end. No echo of an edit comes through this feed, so nothing would
      // repair a row that the heal got wrong.
      const bool first = request.query() == "anchor=" + std::to_string(start);
      return Reply::json(200, first ? page : R"({"latestAnchor":)" + at + R"(,"entries":[]})");
    });
    const auto snapshot = R"({"anchor":)" + at + R"(,"nextCursor":null,"entries":[)" + snapshot_entries + "]}";
    firm_.handle("GET", "/v1/drive/snapshot", [this, snapshot](const tq::testing::RecordedRequest& request) {
      if (request.query() != "accountId=smith") return Reply::json(503, R"({"code":"unavailable"})");
      // Works once for each promise, so Smith's snapshot may be asked for once per call of serve.
      // A test that serves again has to renew the promises first.
      asked_.set_value();
      released_future_.wait();
      return Reply::json(200, snapshot);
    });
  }

  std::promise<void> asked_;
  std::promise<void> release_;
  // Declared after release_ because members are initialised in order and this one takes its future
  // from it.
  std::shared_future<void> released_future_ = release_.get_future().share();
  bool released_ = false;
};

TEST_P(CoreWriteBackHealTest, WhatTheDriveMadeWhileTheSnapshotWasReadStays) {
  const auto& made = GetParam();
  auto core = seeded_core();
  const auto start = core->drive_sync().current_sync_anchor();
  const auto seq = std::to_string(start + 1);
  // Lists the folder but not d1, so the heal removes Q1.pdf. What is made below is missing from it
  // in the same way, and the heal has to tell the two apart.
  std::string snapshot_entries =
      R"({"seq":1,"accountId":"smith","itemKind":"folder","itemId":"f1","op":"created","snapshot":{"name":"Tax"}})";
  // An entry of kind "share" does not read, and the heal waits for the end of the pass. In the
  // other branch x1 lies in nf1, a folder the store has never heard of, so the heal is needed
  // while the page is applied.
  if (made.at_pass_end) {
    serve(start, R"({"seq":)" + seq + R"(,"accountId":"smith","itemKind":"share","itemId":"d1","op":"renamed"})",
          snapshot_entries);
  } else {
    const auto x = R"({"seq":)" + seq +
                   R"(,"accountId":"smith","itemKind":"document","itemId":"x1","op":"created",)"
                   R"("snapshot":{"name":"x1.pdf","parentId":"nf1"}})";
    // The snapshot has to list nf1 and x1 too: the heal can then place the document whose folder
    // was missing.
    snapshot_entries += R"(,{"seq":1,"accountId":"smith","itemKind":"folder","itemId":"nf1","op":"created",)"
                        R"("snapshot":{"name":"New"}},)" +
                        x;
    serve(start, x, snapshot_entries);
  }
  auto pass = base::spawn_future(core->drive_sync().sync_down());
  // From here on the snapshot's content is fixed but not yet answered, so what is made next falls
  // within the heal.
  ASSERT_EQ(asked_.get_future().wait_for(30s), std::future_status::ready);

  auto created = made.a_file
                     ? run_on_runtime(core->write_back().create_file("f1", "Notes.pdf", source("notes.pdf", "notes")))
                     : run_on_runtime(core->write_back().create_folder("f1", "Minutes"));
  ASSERT_TRUE(created) << created.error().to_string();
  released_ = true;
  release_.set_value();
  ASSERT_EQ(pass.wait_for(30s), std::future_status::ready);
  auto pulled = pass.get();

  ASSERT_TRUE(pulled) << pulled.error().to_string();
  const auto in_tax = core->finder().enumerate_for_finder("f1");
  ASSERT_TRUE(in_tax);
  // Exactly one item may be left. It must be an ASSERT, as front() on an empty list is undefined.
  ASSERT_EQ(in_tax->size(), 1u) << "Q1.pdf went, or what the Drive made did";
  EXPECT_EQ(in_tax->front().id, created->id);
  // The row alone is not enough: an id in this list would make Finder drop the item although the
  // store still has it.
  EXPECT_EQ(std::ranges::count(pulled->deleted, created->id), 0) << "reported deleted to Finder";
}

// A plain TEST_F on the parameterised fixture, so GetParam must not be called here; the cases come
// from the table below.
TEST_F(CoreWriteBackHealTest, AnEditConfirmedWhileTheSnapshotWasReadStands) {
  // The snapshot lists Q1.pdf as it stood when asked for; the edit is answered before the
  // snapshot is. The deletion last: it leaves no document for another case.
  const struct {
    const char* name;
    std::function<std::optional<std::string>(Core&)> edit;
    std::optional<std::string> shown_as;  // none: gone
  } cases[] = {
      {"a rename", [](Core& core) { return failure_of(rename(core, "d1", "Q1 final.pdf")); }, "Q1 final.pdf"},
      {"a deletion", [](Core& core) { return failure_of(remove(core, "d1")); }, std::nullopt},
  };
  auto core = seeded_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A promise gives out its future and takes its value only once, so each case needs new ones.
    // The previous pass has ended by now and nothing waits on the old ones any more.
    asked_ = {};
    release_ = {};
    released_future_ = release_.get_future().share();
    // Reset together with the promise, so that TearDown releases the new one if this case stops
    // early.
    released_ = false;
    // Read anew for each case, because the pass of the case before has moved the anchor on.
    const auto start = core->drive_sync().current_sync_anchor();
    // An entry that does not read owes Smith a heal at the pass's end.
    serve(start,
          R"({"seq":)" + std::to_string(start + 1) +
              R"(,"accountId":"smith","itemKind":"share","itemId":"x9","op":"renamed"})",
          R"({"seq":1,"accountId":"smith","itemKind":"folder","itemId":"f1","op":"created","snapshot":{"name":"Tax"}},)"
          R"({"seq":1,"accountId":"smith","itemKind":"document","itemId":"d1","op":"created",)"
          R"("snapshot":{"name":"Q1.pdf","parentId":"f1","size":3}})");
    auto pass = base::spawn_future(core->drive_sync().sync_down());
    ASSERT_EQ(asked_.get_future().wait_for(30s), std::future_status::ready);

    const auto refused = c.edit(*core);
    ASSERT_FALSE(refused) << *refused;
    released_ = true;
    release_.set_value();
    ASSERT_EQ(pass.wait_for(30s), std::future_status::ready);
    auto pulled = pass.get();

    ASSERT_TRUE(pulled) << pulled.error().to_string();
    const auto item = stored(*core, "d1");
    // The snapshot lists d1 as Q1.pdf in both cases. After the rename it must not bring the old
    // name back, and after the deletion it must not bring back the row.
    EXPECT_EQ(item ? std::optional(item->name) : std::nullopt, c.shown_as) << "the snapshot undid the edit";
  }
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    EachHeal, CoreWriteBackHealTest,
    ::testing::Values(MadeDuringAHeal{"AFolderInThePage", false, false}, MadeDuringAHeal{"AFileInThePage", true, false},
                      MadeDuringAHeal{"AFolderAtThePassEnd", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::drived::testing
