// The exported uploads against the fake firm, as the host sees them: the answer of a settled
// scan, the errors, and what a retry of an upload panel row does.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "store_testing.hpp"
#include "tq/testing/fake_documents.hpp"
#include "tq/testing/fake_folders.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::UploadResult;
using tq::testing::FakeFolder;
using tq::testing::Reply;
using tq::testing::ScanOutcome;

// Gives each test a registered device, an access token and a fake firm with one seeded folder.
// Both environment variables belong to the whole process, so TearDown has to clear them or they
// would carry over into the next test.
class TqCoreUploadTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    setenv("TQ_ACCESS_TOKEN", "access-1", 1);
    register_device();
    // upload_file and upload_print are given only an account, so the target folder has to be
    // looked up at the firm, and this one is marked as the default for acc-1. upload_document
    // names its folder itself, here f-1, which is not seeded.
    folders_.seed(
        FakeFolder{.id = "uploads", .account_id = "acc-1", .name = "Uploads", .is_default_client_upload = true});
  }
  void TearDown() override {
    unsetenv("TQ_ACCESS_TOKEN");
    // Only one test sets this, but clearing it here also covers the case where that test stops
    // early at a failed ASSERT.
    unsetenv("TQ_UPLOAD_POLL_BUDGET_SECS");
    TqCoreFixture::TearDown();
  }

  // The default contents are 21 bytes long, which is the declaredSize expected in the request
  // bodies below; change the text and those bodies must change too. The temporary stream closes at
  // the end of its statement, so the bytes are on disk before the path is returned.
  std::string source(const std::string& name, const std::string& contents = "first quarter figures") const {
    const auto path = dir_.path() / "sources" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return path.string();
  }

  // Reads the core's state database directly, past the exported functions. A count of 0 means a
  // finished upload left no row behind, and 1 means a session is kept for a later retry.
  std::int64_t recorded_sessions() const {
    auto db = tq::syncstate::testing::raw_connection(dir_.file("state.sqlite3"));
    return tq::syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions");
  }

  // Both fakes are built on firm_ from the base class, which is constructed before them and
  // destroyed after them.
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  tq::testing::FakeFolders folders_{firm_, "/v1"};
};

TEST_F(TqCoreUploadTest, UploadDocumentAnswersThePromotionAndForgetsTheRow) {
  auto core = make_core();

  // The last argument shows up in the request as the channel: true is sent as "printer", false as
  // "drive" in the next test. With no settings the body has no "settings" key, and
  // expectedAccountId appears because an account was passed.
  auto result = core->upload_document("f-1", source("Q1.pdf"), std::nullopt, std::nullopt, "op-7", "acc-1", true).get();

  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, (UploadResult{"doc-1", "promoted"}));
  EXPECT_EQ(
      documents_.session("up-1")->request_body,
      R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":21,"channel":"printer","expectedAccountId":"acc-1"})");
  EXPECT_EQ(recorded_sessions(), 0);
}

TEST_F(TqCoreUploadTest, UploadDocumentSendsTheRowsSettingsEvenWhenNothingIsSet) {
  auto core = make_core();
  tq::UploadSettingsInput settings;
  // A description of spaces and an empty invoice id both count as unset. The object is still sent,
  // as "settings":{}, because settings were passed; with std::nullopt the key is missing
  // altogether.
  settings.description = "   ";
  settings.lock_to_invoice_id = "";

  auto result =
      core->upload_document("f-1", source("Q1.pdf"), "Q1 final.pdf", settings, "op-7", std::nullopt, false).get();

  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(documents_.session("up-1")->request_body,
            R"({"folderId":"f-1","fileName":"Q1 final.pdf","declaredSize":21,"channel":"drive","settings":{}})");
}

TEST_F(TqCoreUploadTest, UploadDocumentNamesTheUploadAfterThePathOrRefusesBeforeSending) {
  struct Case {
    std::string path;
    std::optional<std::string> file_name;
    std::optional<std::string> sent_name;  // none: refused
  };
  const auto file = source("Q1.pdf");
  // The first two paths end in no usable name, so without an explicit name they are refused. An
  // explicit name is sent exactly as given: the empty one does not fall back to "Q1.pdf", and the
  // spaces around " Renamed.pdf " stay.
  const Case cases[] = {
      {"/", std::nullopt, std::nullopt},
      {fs::path(file).parent_path().string() + "/..", std::nullopt, std::nullopt},
      {file, "", ""},
      {file, " Renamed.pdf ", " Renamed.pdf "},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " named " + c.file_name.value_or("(none)"));
    // Counted before the call, so that an unchanged count proves the refusal came before any
    // request was sent.
    const auto requests_before = firm_.requests().size();

    auto result =
        core->upload_document("f-1", c.path, c.file_name, std::nullopt, "op-" + c.path, std::nullopt, false).get();

    if (!c.sent_name) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), FfiError::failed("io: upload source has no file name"));
      EXPECT_EQ(firm_.requests().size(), requests_before);
      continue;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    // The last two cases share one operation id, since it is built from the path. The first of
    // them has settled by then, so the second must open a session of its own, and back() has to
    // carry the new name.
    EXPECT_EQ(documents_.session(documents_.sessions().back().upload_id)->file_name, c.sent_name);
  }
}

TEST_F(TqCoreUploadTest, ASourceThatIsNotARegularFileFailsAtOnceWithoutASession) {
  const auto fifo = dir_.path() / "sources" / "pipe.pdf";
  fs::create_directories(fifo.parent_path());
  // Opening a pipe for reading normally blocks until a writer opens it, and none ever does here.
  // An upload that simply opened its source would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir_.path() / "sources" / "folder.pdf";
  fs::create_directories(folder);
  auto core = make_core();

  // More than the blocking pool has threads: none of them may be held.
  for (int i = 0; i < 6; ++i) {
    auto row = core->upload_document("f-1", fifo.string(), std::nullopt, std::nullopt, "op-" + std::to_string(i),
                                     std::nullopt, false).get();
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), FfiError::failed("io: not a regular file"));
    auto file = core->upload_file("acc-1", fifo.string(), "share").get();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), FfiError::failed("io: not a regular file"));
  }
  auto in_folder = core->upload_file("acc-1", folder.string(), "share").get();
  ASSERT_FALSE(in_folder);
  // A folder is refused with a different text from the pipe's, so the two cases are checked
  // separately.
  EXPECT_EQ(in_folder.error(), FfiError::failed("io: Is a directory"));
  EXPECT_TRUE(documents_.sessions().empty());

  // Comes after twelve refused pipe uploads, two in each of six rounds. If any of them still held
  // a worker thread, this ordinary upload could be starved.
  auto regular = core->upload_file("acc-1", source("Q1.pdf"), "share").get();
  EXPECT_TRUE(regular) << regular.error().to_string();
}

TEST_F(TqCoreUploadTest, ARejectedScanIsAnAnswerNotAnError) {
  documents_.settle_as(ScanOutcome{.status = "rejected_infected", .failure_detail = "EICAR"});
  auto core = make_core();

  auto result =
      core->upload_document("f-1", source("Q1.pdf"), std::nullopt, std::nullopt, "op-7", std::nullopt, false).get();

  ASSERT_TRUE(result) << result.error().to_string();
  // The call succeeds and the verdict travels in the status, with no document id. The host must
  // therefore read the status and not take a value to mean that a document exists.
  EXPECT_EQ(*result, (UploadResult{std::nullopt, "rejected_infected"}));
  EXPECT_EQ(recorded_sessions(), 0);
}

TEST_F(TqCoreUploadTest, ARowRetriedAfterTheScanOutlastedTheBudgetResumesItsOwnSession) {
  // With a budget of one second and a scan that does not finish, the first call gives up quickly.
  setenv("TQ_UPLOAD_POLL_BUDGET_SECS", "1", 1);
  documents_.scanning_reads(std::nullopt);
  auto core = make_core();
  const auto file = source("Q1.pdf");

  auto first = core->upload_document("f-1", file, std::nullopt, std::nullopt, "op-7", std::nullopt, false).get();

  ASSERT_FALSE(first);
  EXPECT_EQ(
      first.error(),
      FfiError::failed("upload up-1 is still being scanned (scanning) \u2014 resume this session, never re-upload"));
  // Running out of budget is an error, but unlike a settled scan it keeps the row. The retry
  // depends on that row to find up-1 again.
  EXPECT_EQ(recorded_sessions(), 1);

  documents_.scanning_reads(0);
  // Same operation id, folder and file as the first call, so this continues up-1, whose scan can
  // now settle.
  auto retried = core->upload_document("f-1", file, std::nullopt, std::nullopt, "op-7", std::nullopt, false).get();
  // Another row printing the same document is an upload of its own.
  auto other_row = core->upload_document("f-1", file, std::nullopt, std::nullopt, "op-8", std::nullopt, false).get();

  ASSERT_TRUE(retried) << retried.error().to_string();
  EXPECT_EQ(*retried, (UploadResult{"doc-1", "promoted"}));
  ASSERT_TRUE(other_row) << other_row.error().to_string();
  EXPECT_EQ(*other_row, (UploadResult{"doc-2", "promoted"}));
  // Three calls leave two receipts, one for op-7 and one for op-8. The single completion of up-1
  // shows that the retry only picked up the result and did not complete the upload again.
  EXPECT_EQ(documents_.receipts().size(), 2u);
  EXPECT_EQ(documents_.session("up-1")->completions, 1u);
  EXPECT_EQ(recorded_sessions(), 0);
}

TEST_F(TqCoreUploadTest, UploadFileAndPrintAnswerTheScanWhateverItDecided) {
  struct Case {
    ScanOutcome outcome;
    UploadResult expected;
  };
  // A rejection may come with or without a document id, and the id is passed on whenever there is
  // one. The numbers follow the uploads, so the second expects doc-2 although the first returned
  // no id.
  const Case cases[] = {
      {ScanOutcome{.status = "rejected_size"}, UploadResult{std::nullopt, "rejected_size"}},
      {ScanOutcome{.status = "rejected_size", .with_document_id = true}, UploadResult{"doc-2", "rejected_size"}},
      {ScanOutcome{.status = "promoted"}, UploadResult{"doc-3", "promoted"}},
  };
  firm_.always("GET", "/v1/desktop/policy", Reply::json(200, R"({"printerConventionPath":""})"));
  auto core = make_core();
  const auto file = source("scan.pdf");
  bool print = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.scan_status);
    documents_.settle_as(c.outcome);

    // The flag flips on each round, so the first and third cases go through upload_file and the
    // second through upload_print.
    auto result = print ? core->upload_print("acc-1", file, "").get() : core->upload_file("acc-1", file, "").get();
    print = !print;

    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST_F(TqCoreUploadTest, ViaAndSourceTitleChangeNothingThatIsSent) {
  firm_.always("GET", "/v1/desktop/policy", Reply::json(200, R"({"printerConventionPath":""})"));
  auto core = make_core();
  const auto file = source("scan.pdf");

  ASSERT_TRUE(core->upload_file("acc-1", file, "").get());
  ASSERT_TRUE(core->upload_file("acc-1", file, "share sheet \u2014 Mail").get());
  ASSERT_TRUE(core->upload_print("acc-1", file, "").get());
  ASSERT_TRUE(core->upload_print("acc-1", file, "Invoice 7.pdf").get());

  const auto sessions = documents_.sessions();
  ASSERT_EQ(sessions.size(), 4u);
  // Sessions 0 and 1 differ only in the via text, 2 and 3 only in the source title, so equal
  // bodies within each pair show that neither text is sent.
  EXPECT_EQ(sessions[0].request_body, sessions[1].request_body);
  EXPECT_EQ(sessions[2].request_body, sessions[3].request_body);
  EXPECT_EQ(sessions[2].channel, "printer");
}

TEST_F(TqCoreUploadTest, UploadFileErrorsReachTheHostByKind) {
  auto core = make_core();
  const auto file = source("Q1.pdf");

  // Runs before the callback is installed and fails on the name alone, so it uses up no session
  // number and the next call starts at up-1.
  auto unnamed = core->upload_file("acc-1", fs::path(file).parent_path().string() + "/..", "Finder").get();
  // The service drops every session: the folder stays unknown after the one fresh look-up.
  documents_.on_file_bytes([this](std::string_view upload_id, std::uint64_t) { documents_.forget(upload_id); });
  auto not_found = core->upload_file("acc-1", file, "Finder").get();

  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), FfiError::failed("io: upload source has no file name")) << unnamed.error().to_string();
  ASSERT_FALSE(not_found);
  // Names up-2 because the upload is tried twice: up-1 is dropped when its bytes arrive, a second
  // session is opened after the fresh look-up, and its loss is final. An answer from the firm is
  // reported as rejected, a local problem as failed.
  EXPECT_EQ(not_found.error(), FfiError::rejected("http 404: no upload session up-2"));
}

TEST_F(TqCoreUploadTest, ARevokedDeviceFoundDuringAnUploadWipesTheCore) {
  firm_.always("GET", "/v1/documents/folders", Reply::json(401, R"({"code":"device_revoked"})"));
  auto core = make_core();

  auto result = core->upload_file("acc-1", source("Q1.pdf"), "Finder").get();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FfiError::device_revoked());
  // The wipe has to reach both the file on disk and the state of the running core, which is asked
  // on the next line without being rebuilt.
  EXPECT_FALSE(fs::exists(dir_.file("device.json")));
  EXPECT_FALSE(core->device_info().enrolled);
}

}  // namespace
