// Uploads into a client account against the fake firm: the folder they land in, the channel
// they carry, the one retry after a stale folder, and that nothing is recorded for them.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "core_upload_fixture.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::FakeFolder;
using tq::testing::Reply;

// Runs client-account uploads to their end with run_on_runtime and judges them by what the fake
// firm recorded. The folder is looked up first, from the core's cache or by reading the folder
// tree, and only then is a session opened. A not-found answer from the session leads to a fresh
// tree read and one more attempt. Tests therefore seed folders before uploading, and compare
// counts of tree reads and opened sessions to tell a cached folder from a new lookup.
std::string current_local_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

// The path is put into the JSON unescaped, so it must hold no quotes or backslashes. A {year} in
// it is passed on as written, for the core to fill in.
Reply policy_with_print_path(const std::string& path) {
  return Reply::json(200, R"({"minVersion":"0.1.0","printerConventionPath":")" + path + R"("})");
}

class CoreUploadClientTest : public CoreUploadFixture {
 protected:
  void seed_upload_folder() {
    folders_.seed(
        FakeFolder{.id = "uploads", .account_id = "acc-1", .name = "Uploads", .is_default_client_upload = true});
  }

  std::size_t tree_reads() const { return firm_.requests_for("GET", "/v1/documents/folders").size(); }
  // Counts requests, not sessions that came to exist, so an opening the service refused is
  // included.
  std::size_t sessions_opened() const { return firm_.requests_for("POST", "/v1/documents/uploads").size(); }
};

TEST_F(CoreUploadClientTest, UploadFileGoesIntoTheUploadFolderAndRecordsNothing) {
  seed_upload_folder();
  auto core = make_core();
  const auto file = source("Q1.pdf", "first quarter figures");

  auto first = run_on_runtime(core->uploads().upload_file("acc-1", file));
  auto second = run_on_runtime(core->uploads().upload_file("acc-1", file));

  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(first->status, "promoted");
  EXPECT_EQ(first->document_id, "doc-1");
  // Compared as exact text, so field order counts. The 21 is the byte length of "first quarter
  // figures", and settings and expected account are left out of the body rather than sent as null.
  EXPECT_EQ(documents_.session("up-1")->request_body,
            R"({"folderId":"uploads","fileName":"Q1.pdf","declaredSize":21,"channel":"drive"})");
  EXPECT_EQ(tree_reads(), 1u) << "the upload folder is remembered";
  EXPECT_EQ(firm_.requests_for("GET", "/v1/documents/folders").at(0).query(), "accountId=acc-1");
  auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  // Read through a separate connection to the core's own database: a plain upload leaves no row
  // that a later call could resume.
  EXPECT_EQ(syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions"), 0);
}

// The folder the cache remembered was deleted: the service refuses the session into it.
TEST_F(CoreUploadClientTest, ASessionRefusedForADeletedFolderLooksTheFolderUpAgain) {
  // Not marked for client uploads, so it is chosen only for want of a marked folder, and the first
  // upload puts it in the cache.
  folders_.seed(FakeFolder{.id = "inbox", .account_id = "acc-1", .name = "Inbox"});
  auto core = make_core();
  const auto file = source("Q1.pdf", "first quarter figures");
  auto first = run_on_runtime(core->uploads().upload_file("acc-1", file));
  ASSERT_TRUE(first) << first.error().to_string();
  documents_.delete_folder("inbox");
  folders_.seed(
      FakeFolder{.id = "new-uploads", .account_id = "acc-1", .name = "New", .is_default_client_upload = true});

  auto second = run_on_runtime(core->uploads().upload_file("acc-1", file));

  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(documents_.session(second->upload_id)->folder_id, "new-uploads");
  EXPECT_EQ(sessions_opened(), 3u) << "the first upload, the refused session and its retry";
  // One read for the first upload and one after the refusal. The second call started from the
  // cached "inbox" without reading the tree.
  EXPECT_EQ(tree_reads(), 2u);
  EXPECT_EQ(core->parts().folder_resolver.cached("acc-1"), "new-uploads");
}

// The folder went while the bytes were on their way: the service drops the session.
TEST_F(CoreUploadClientTest, AStaleFolderIsLookedUpAgainAndTheUploadRunsOnceMore) {
  // Without a folder marked for uploads, the first top-level folder takes them.
  folders_.seed(FakeFolder{.id = "inbox", .account_id = "acc-1", .name = "Inbox"});
  auto core = make_core();
  // The hook also runs for the retry's bytes; without the flag the second session would be dropped
  // too. It is shared because a once_flag cannot be copied along with the lambda.
  auto moved = std::make_shared<std::once_flag>();
  documents_.on_file_bytes([this, moved](std::string_view upload_id, std::uint64_t) {
    std::call_once(*moved, [&] {
      documents_.forget(upload_id);
      // The inbox still exists here, so landing in "new-uploads" shows that the tree was read
      // again and that a marked folder wins over the fallback.
      folders_.seed(
          FakeFolder{.id = "new-uploads", .account_id = "acc-1", .name = "New", .is_default_client_upload = true});
    });
  });

  auto uploaded = run_on_runtime(core->uploads().upload_file("acc-1", source("Q1.pdf", "first quarter figures")));

  ASSERT_TRUE(uploaded) << uploaded.error().to_string();
  EXPECT_EQ(uploaded->upload_id, "up-2");
  EXPECT_EQ(documents_.session("up-2")->folder_id, "new-uploads");
  EXPECT_EQ(tree_reads(), 2u);
  EXPECT_EQ(core->parts().folder_resolver.cached("acc-1"), "new-uploads");
}

TEST_F(CoreUploadClientTest, ASecondNotFoundIsAnsweredWithoutAThirdAttempt) {
  seed_upload_folder();
  auto core = make_core();
  // No once-flag this time: each session is dropped while its bytes arrive, so the retry meets the
  // same 404 as the first attempt.
  documents_.on_file_bytes([this](std::string_view upload_id, std::uint64_t) { documents_.forget(upload_id); });

  auto uploaded = run_on_runtime(core->uploads().upload_file("acc-1", source("Q1.pdf", "first quarter figures")));

  ASSERT_FALSE(uploaded);
  // Naming up-2 shows that the caller gets the retry's error, not the first attempt's.
  EXPECT_EQ(uploaded.error(), ApiError::http(404, "no upload session up-2"));
  EXPECT_EQ(sessions_opened(), 2u);
  EXPECT_EQ(tree_reads(), 2u);
}

TEST_F(CoreUploadClientTest, UploadPrintFollowsTheFirmsPrintConventionWithThePrinterChannel) {
  struct Case {
    const char* name;
    Reply policy;
    std::optional<std::string> folder;  // none: the upload fails before any upload request
  };
  // The order matters for the ids: the first case creates f-1 and f-2, and the folder list after
  // the loop expects the later cases to add none.
  const Case cases[] = {
      {"convention path", policy_with_print_path("Printed/{year}"), "f-2"},
      {"empty convention path", policy_with_print_path(""), "uploads"},
      {"policy refused", Reply::json(403, R"({"title":"Not allowed"})"), std::nullopt},
  };
  seed_upload_folder();
  auto core = make_core();
  const auto file = source("scan.pdf", "printed page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One core serves all the cases, so each upload has to follow the policy as it stands now, not
    // one remembered from an earlier round.
    firm_.always("GET", "/v1/desktop/policy", c.policy);
    // The counts run on across cases, so the refused case compares against these values. A refused
    // policy must not fall back to the upload folder.
    const auto sessions_before = sessions_opened();
    const auto trees_before = tree_reads();

    auto uploaded = run_on_runtime(core->uploads().upload_print("acc-1", file));

    if (!c.folder) {
      ASSERT_FALSE(uploaded);
      EXPECT_EQ(uploaded.error().kind(), ApiError::Kind::Http);
      EXPECT_EQ(sessions_opened(), sessions_before);
      EXPECT_EQ(tree_reads(), trees_before);
      continue;
    }
    ASSERT_TRUE(uploaded) << uploaded.error().to_string();
    const auto session = documents_.session(uploaded->upload_id).value();
    EXPECT_EQ(session.folder_id, c.folder);
    EXPECT_EQ(session.channel, "printer");
  }
  const auto made = folders_.folders();
  ASSERT_EQ(made.size(), 3u);
  // "Printed/{year}" became two nested folders. Only the top one is created with an access level;
  // the year folder names f-1 as its parent and carries none.
  EXPECT_EQ(made[1], (FakeFolder{.id = "f-1", .account_id = "acc-1", .name = "Printed", .access_level = "private"}));
  EXPECT_EQ(made[2],
            (FakeFolder{.id = "f-2", .account_id = "acc-1", .parent_id = "f-1", .name = current_local_year()}));
}

TEST_F(CoreUploadClientTest, APathWithoutAFileNameFailsAfterTheFolderAndBeforeAnySession) {
  seed_upload_folder();
  auto core = make_core();
  // For a path ending in "..", std::filesystem's filename() gives ".." and not an empty path, so a
  // check for an empty name alone would let this through.
  const auto folder = source("Q1.pdf", "first quarter figures").parent_path();

  auto uploaded = run_on_runtime(core->uploads().upload_file("acc-1", folder / ".."));

  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error(), ApiError::io("upload source has no file name")) << uploaded.error().to_string();
  // The single tree read with no session opened fixes the order: folder first, then the file name,
  // then the session.
  EXPECT_EQ(tree_reads(), 1u);
  EXPECT_EQ(sessions_opened(), 0u);
}

}  // namespace
}  // namespace tq::drived::testing
