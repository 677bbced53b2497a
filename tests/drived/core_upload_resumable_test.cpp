// The resumable upload against the fake firm: what a fresh upload sends and records, and how a
// retry under the same key resumes, adopts or abandons the session its first attempt left.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>

#include "core_upload_fixture.hpp"
#include "held_quarantine_post.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/upload_key.hpp"
#include "tq/testing/log_capture.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::FakeDocuments;
using tq::testing::FakeFirm;
using tq::testing::LogCapture;
using tq::testing::RecordedRequest;
using tq::testing::Reply;
using tq::testing::ScanOutcome;
using Level = spdlog::level::level_enum;

// Calls upload_resumable under one fixed key and compares three things: the answer, the fake
// service's sessions and receipts, and the row the core's store keeps for the key. That row ties
// the key to a session id, a hash and sizes, and the next call under the key uses it to choose
// between adopting the session and opening another. Tests leave a row through an unfinished first
// attempt or write it themselves, then change what the service says and call again. Session ids
// count up, so up-1 is the recorded session and up-2 a fresh one.
const std::string kKey = upload_key_panel("op-7", "Q1.pdf");
const std::string kContents = "first quarter figures";  // 21 bytes

api::UploadSettings notify_client() {
  api::UploadSettings settings;
  settings.notify_client = true;
  return settings;
}

// Fills in both optional parts, settings and expected account, so that the request body shows
// them; printed = false gives the "drive" channel.
NewDocument new_document() {
  return NewDocument{.folder_id = "f-1",
                     .file_name = "Q1.pdf",
                     .settings = notify_client(),
                     .expected_account_id = "acc-1",
                     .printed = false};
}

class CoreUploadResumableTest : public CoreUploadFixture {
 protected:
  // Blocks until the upload has ended. Key and target are the same each time, so a second call
  // through here is a retry of the first.
  std::expected<SettledUpload, ApiError> upload(Core& core, const fs::path& file) {
    return run_on_runtime(core.uploads().upload_resumable(kKey, file, new_document()));
  }
};

TEST_F(CoreUploadResumableTest, FreshUploadOpensSendsCompletesPollsAndKeepsThePromotedRow) {
  auto core = make_core();
  // Two status reads answer "scanning" and the third gives the outcome, which is why the session
  // counts three reads below.
  documents_.scanning_reads(2);

  auto settled = upload(*core, source("Q1.pdf", kContents));

  ASSERT_TRUE(settled) << settled.error().to_string();
  EXPECT_EQ(settled->status.status, "promoted");
  EXPECT_EQ(settled->status.document_id, "doc-1");
  EXPECT_EQ(settled->uploaded, (api::Uploaded{base::sha256_hex(kContents), kContents.size()}));
  const auto session = documents_.session("up-1").value();
  EXPECT_EQ(session.request_body, R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":21,"channel":"drive",)"
                                  R"("settings":{"notifyClient":true},"expectedAccountId":"acc-1"})");
  EXPECT_EQ(session.completions, 1u);
  EXPECT_EQ(session.status_reads, 3u);
  ASSERT_EQ(documents_.receipts().size(), 1u);
  EXPECT_EQ(documents_.receipts()[0].sha256, settled->uploaded.sha256);
  // A promotion stays recorded until the document's own row arrives, so that a retry in
  // between adopts it instead of uploading again.
  const auto row = rows(*core).remembered(kKey);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->upload_id, "up-1");
  EXPECT_EQ(row->sha256, settled->uploaded.sha256);
  EXPECT_EQ(row->size, 21);
  // A retry compares this with the source's size before it adopts the session, so it has to be
  // stored along with the size sent.
  EXPECT_EQ(row->declared_size, 21);
}

TEST_F(CoreUploadResumableTest, ARetryInTheNextProcessResumesTheScanInsteadOfUploadingAgain) {
  const auto file = source("Q1.pdf", kContents);
  // With no number given the scan does not end, so the first process can only run out of budget.
  documents_.scanning_reads(std::nullopt);
  {
    // The spent budget allows a single status read. The block then releases this core, so that the
    // next one over the same folder finds only what was written to disk.
    auto first_process = make_core(kSpentBudget);
    auto first = upload(*first_process, file);
    ASSERT_FALSE(first);
    // A pending scan is answered as an error, yet the row must survive it: it is all the next
    // process has to find up-1 by.
    EXPECT_EQ(first.error(), ApiError::scan_pending("up-1", "scanning"));
    EXPECT_EQ(rows(*first_process).remembered(kKey).value().upload_id, "up-1");
  }
  // The first process read "scanning" once; the next reads it once more before the scan ends.
  documents_.scanning_reads(2);
  LogCapture log("tq_drived::core");
  auto next_process = make_core();

  auto settled = upload(*next_process, file);

  ASSERT_TRUE(settled) << settled.error().to_string();
  EXPECT_EQ(settled->status.document_id, "doc-1");
  EXPECT_EQ(settled->uploaded, (api::Uploaded{base::sha256_hex(kContents), kContents.size()}));
  EXPECT_EQ(documents_.sessions().size(), 1u);
  EXPECT_EQ(documents_.receipts().size(), 1u);
  EXPECT_EQ(documents_.session("up-1")->completions, 1u);
  // One read by the first process, one more that still says "scanning", and one that brings the
  // promotion. A single completion shows the resumed call went straight to the status.
  EXPECT_EQ(documents_.session("up-1")->status_reads, 3u);
  EXPECT_EQ(log.lines(Level::info, "resuming the in-flight upload session instead of re-uploading").size(), 1u);
}

TEST_F(CoreUploadResumableTest, ACallUnderTheKeyOfAnUploadStillSendingWaitsForItAndAnswersItsDocument) {
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  // Set up before the first call starts, so that its post is caught with the session open and the
  // bytes unanswered.
  HeldQuarantinePost held(documents_);
  auto first = base::spawn_future(core->uploads().upload_resumable(kKey, file, new_document()));
  ASSERT_TRUE(held.arrived());

  auto second = base::spawn_future(core->uploads().upload_resumable(kKey, file, new_document()));
  // The runtime runs what was handed to it in order: the second call has begun before the
  // first one's bytes are through.
  run_on_runtime([]() -> Task<void> { co_return; }());
  // Has to come before the get() calls below: neither upload can finish while the post is held,
  // and the test would wait forever.
  held.release();
  const struct {
    const char* call;
    std::expected<SettledUpload, ApiError> answer;
  } answers[] = {{"first", first.get()}, {"second", second.get()}};

  // Had the second call gone ahead on its own, there would be an up-2 and a second receipt. Both
  // answers name up-1 instead.
  EXPECT_EQ(documents_.sessions().size(), 1u);
  EXPECT_EQ(documents_.receipts().size(), 1u) << "the bytes went once";
  for (const auto& [call, answer] : answers) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status.upload_id, "up-1");
    EXPECT_EQ(answer->status.document_id, "doc-1");
    EXPECT_EQ(answer->uploaded, (api::Uploaded{base::sha256_hex(kContents), kContents.size()}));
  }
}

TEST_F(CoreUploadResumableTest, TheTargetDecidesTheRequestThatOpensTheSession) {
  struct Case {
    std::string key;
    UploadTarget target;
    std::string path;
    std::string body;
    std::optional<std::string> if_match;
  };
  // A printed document changes only the channel, and its absent options do not appear in the body.
  // A new version goes to the document's own path without folder or channel, and its base version
  // 12 travels as the quoted If-Match value "12".
  const Case cases[] = {
      {"printed",
       NewDocument{.folder_id = "f-1",
                   .file_name = "P.pdf",
                   .settings = std::nullopt,
                   .expected_account_id = std::nullopt,
                   .printed = true},
       "/v1/documents/uploads", R"({"folderId":"f-1","fileName":"P.pdf","declaredSize":21,"channel":"printer"})",
       std::nullopt},
      {upload_key_replace("d-9", 12), NewVersion{.document_id = "d-9", .base_version = 12, .file_name = "v2.pdf"},
       "/v1/documents/d-9/content-versions", R"({"fileName":"v2.pdf","declaredSize":21})", "\"12\""},
  };
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The number of requests so far is the index of the next one, so the lookup below also checks
    // that the opening is the first request an upload makes.
    const auto before = firm_.requests().size();

    auto settled = run_on_runtime(core->uploads().upload_resumable(c.key, file, c.target));

    ASSERT_TRUE(settled) << settled.error().to_string();
    const auto opening = firm_.requests().at(before);
    EXPECT_EQ(opening.method, "POST");
    EXPECT_EQ(opening.path(), c.path);
    EXPECT_EQ(opening.body, c.body);
    EXPECT_EQ(opening.header("If-Match"), c.if_match);
  }
}

struct CompletionCase {
  const char* name;
  // This count and the next are totals that include the first attempt: 2 means the retry opened a
  // session of its own, 1 would mean it adopted the recorded one.
  std::size_t sessions_after_retry;
  std::size_t posts_after_retry;
  const char* log_line;
};

// GoogleTest finds this by argument type and uses it to print the parameter; without it a failure
// would show the struct's bytes.
void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.name; }

class CompletionFailureTest : public CoreUploadResumableTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionFailureTest, KeepsTheRowAndTheRetryAsksTheServiceWhatBecameOfIt) {
  const auto& c = GetParam();
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  documents_.scanning_reads(1);
  // Answers in place of the fake's own completion, so up-1 never moves on to scanning and the
  // service still reports it as waiting for its bytes.
  firm_.handle("POST", "/v1/documents/uploads/up-1/complete", [](const RecordedRequest&) { return Reply{.status = 500}; });

  auto first = upload(*core, file);

  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), ApiError::http(500, ""));
  // A 500 does not tell whether the service took the completion, so the row stays for the retry to
  // ask about.
  EXPECT_EQ(rows(*core).remembered(kKey).value().upload_id, "up-1");

  // Started after the first attempt, so the one expected line can only come from the retry.
  LogCapture log("tq_drived::core");
  auto retried = upload(*core, file);

  ASSERT_TRUE(retried) << retried.error().to_string();
  EXPECT_EQ(retried->status.status, "promoted");
  EXPECT_EQ(documents_.sessions().size(), c.sessions_after_retry);
  EXPECT_EQ(documents_.receipts().size(), c.posts_after_retry);
  EXPECT_EQ(log.lines(Level::info, c.log_line).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Completion, CompletionFailureTest,
    ::testing::Values(CompletionCase{"NeverReachedTheService", 2, 2,
                                     "recorded session never received the bytes \u2014 opening a fresh one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreUploadResumableTest, ACompletionTheServiceRefusesLeavesNoSessionToResume) {
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  // Unlike a 500, a 422 is a definite answer. Asking again about this session could not help, so
  // the row is dropped and a later call starts afresh.
  firm_.handle("POST", "/v1/documents/uploads/up-1/complete", [](const RecordedRequest&) {
    return Reply::problem(422, "unprocessable", "The service refuses this document");
  });

  auto refused = upload(*core, file);

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().http_status(), 422);
  EXPECT_FALSE(rows(*core).remembered(kKey));
}

TEST_F(CoreUploadResumableTest, ACompletionWhoseReplyWasLostIsAskedAfterAtOnce) {
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  documents_.scanning_reads(1);
  firm_.handle("POST", "/v1/documents/uploads/up-1/complete", [this](const RecordedRequest&) {
    // The service takes the completion and only then answers 500, which is how a lost reply looks
    // to the client. The same call has to find this out by reading the status, without a second
    // upload.
    documents_.set_state("up-1", ScanOutcome{.status = "scanning"});
    return Reply{.status = 500};
  });
  LogCapture log("tq_drived::core");

  auto settled = upload(*core, file);

  ASSERT_TRUE(settled) << settled.error().to_string();
  EXPECT_EQ(settled->status.status, "promoted");
  EXPECT_EQ(documents_.sessions().size(), 1u);
  EXPECT_EQ(documents_.receipts().size(), 1u);
  EXPECT_EQ(log.lines(Level::info, "the completion's answer was lost, but the service took it").size(), 1u);
}

// A recorded session for the 21-byte source, its declared size as the row holds it, and what
// the service now says about it.
struct ResumeCase {
  const char* name;
  // None means a row that holds no declared size; there is then nothing to compare the source
  // with, and the session is adopted.
  std::optional<std::int64_t> recorded_declared_size;
  // Runs after the session is recorded and before the retry, so it can change up-1, which exists
  // by then.
  std::function<void(FakeFirm&, FakeDocuments&)> service_side;
  const char* answered_by;  // the session whose status is answered; empty when the call fails
  const char* status;
  const char* row_after;  // the recorded row's session afterwards; empty when none
  Level level;
  const char* message;  // empty when nothing is logged
  // Text that must appear somewhere in the logged line, so a case may give only the fields it
  // cares about.
  const char* fields;
  // The bytes the session was opened for, when not the source's: the file changed since.
  const char* opened_for = nullptr;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeTest : public CoreUploadResumableTest, public ::testing::WithParamInterface<ResumeCase> {
 protected:
  // What a first attempt leaves behind: the session up-1 opened, its bytes in quarantine,
  // and the row recording it.
  void record_session(Core& core, const fs::path& file, std::optional<std::int64_t> declared_size) {
    // Uses the documents client directly because upload_resumable would also complete and settle
    // the session. Here it has to stop after the bytes, with the session not yet completed.
    const api::DocumentsClient documents(core.parts().api, core.parts().settings.quarantine_retry_delay);
    auto opened = run_on_runtime(documents.create_session(api::UploadCreate{.folder_id = "f-1",
                                                                 .file_name = "Q1.pdf",
                                                                 .declared_size = 21,
                                                                 .channel = "drive",
                                                                 .settings = std::nullopt,
                                                                 .expected_account_id = std::nullopt}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto uploaded = run_on_runtime(documents.submit_to_quarantine(opened->quarantine, file));
    ASSERT_TRUE(uploaded) << uploaded.error().to_string();
    // The lock ends with this function, so the store is free again when the test starts its
    // upload.
    auto store = core.parts().store.lock();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->remember_upload(kKey, opened->upload_id, uploaded->sha256,
                                          static_cast<std::int64_t>(uploaded->size), declared_size));
  }
};

TEST_P(ResumeTest, ActsOnTheRecordedSession) {
  const auto& c = GetParam();
  auto core = make_core();
  const auto file = source("Q1.pdf", kContents);
  // The other bytes go into a file of another name, since source() would overwrite the very file
  // the retry is to send. The recorded hash then belongs to "Q1 then.pdf" while the retry reads
  // "Q1.pdf".
  record_session(*core, c.opened_for ? source("Q1 then.pdf", c.opened_for) : file, c.recorded_declared_size);
  c.service_side(firm_, documents_);
  LogCapture log("tq_drived::core");

  auto settled = upload(*core, file);

  if (std::string_view(c.answered_by).empty()) {
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), ApiError::http(500, ""));
  } else {
    ASSERT_TRUE(settled) << settled.error().to_string();
    EXPECT_EQ(settled->status.upload_id, c.answered_by);
    EXPECT_EQ(settled->status.status, c.status);
    EXPECT_EQ(settled->uploaded, (api::Uploaded{base::sha256_hex(kContents), kContents.size()}));
  }
  // Also true for the case that fails, where no session answers: there too the bytes must not be
  // sent again, and one receipt is expected.
  const bool adopted = std::string_view(c.answered_by) != "up-2";
  EXPECT_EQ(documents_.receipts().size(), adopted ? 1u : 2u) << "bytes sent again only for a fresh session";
  if (!adopted) {
    // The fresh session declares the source's real size. In the case with 100 recorded, the stale
    // number must not be carried over.
    EXPECT_EQ(documents_.session("up-2")->declared_size, 21u);
  }
  const auto row = rows(*core).remembered(kKey);
  // A missing row reads as an empty id here, which is how the cases write "none".
  EXPECT_EQ(row ? row->upload_id : "", c.row_after);
  if (std::string_view(c.message).empty()) return;
  const auto lines = log.lines(c.level, c.message);
  ASSERT_EQ(lines.size(), 1u) << c.message;
  EXPECT_NE(lines[0].find(c.fields), std::string::npos) << lines[0];
}

// The returned lambda keeps the pointer, not a copy of the text, so the status has to outlive the
// test case; string literals do.
auto settles_as(const char* status) {
  return [status](FakeFirm&, FakeDocuments& documents) { documents.set_state("up-1", ScanOutcome{.status = status}); };
}

// Leaves up-1 as record_session left it: bytes posted but never completed, which the service
// reports as still awaiting the upload.
void untouched(FakeFirm&, FakeDocuments&) {}

// The source is checked as well as the status: with 100 recorded against 21 actual bytes, or an
// equal size but another hash, even a promoted session is passed over for up-2. A rejection is
// answered from up-1, but its row goes, so a further call can upload again. 404 and 410 mean the
// session is gone and lead to a fresh one, while a 500 says nothing about it and leaves the row
// alone.
INSTANTIATE_TEST_SUITE_P(
    RecordedSession, ResumeTest,
    ::testing::Values(
        ResumeCase{"PromotedIsAdoptedWithoutSendingBytes", 21, settles_as("promoted"), "up-1", "promoted", "up-1",
                   Level::info, "resumed upload session settled", "upload=up-1 status=promoted"},
        ResumeCase{"RejectedIsAnsweredAndForgotten", 21, settles_as("rejected_infected"), "up-1", "rejected_infected",
                   "", Level::info, "resumed upload session settled", "upload=up-1 status=rejected_infected"},
        ResumeCase{"AwaitingUploadStartsOver", 21, untouched, "up-2", "promoted", "up-2", Level::info,
                   "recorded session never received the bytes \u2014 opening a fresh one", "upload=up-1"},
        ResumeCase{"GoneWith410StartsOver", 21, [](FakeFirm&, FakeDocuments& d) { d.mark_gone("up-1"); }, "up-2",
                   "promoted", "up-2", Level::warn, "recorded upload session is gone \u2014 opening a fresh one",
                   "upload=up-1 status=410"},
        ResumeCase{"UnknownWith404StartsOver", 21, [](FakeFirm&, FakeDocuments& d) { d.forget("up-1"); }, "up-2",
                   "promoted", "up-2", Level::warn, "recorded upload session is gone \u2014 opening a fresh one",
                   "upload=up-1 status=404"},
        ResumeCase{"StatusReadFailingOtherwiseKeepsTheRow", 21,
                   [](FakeFirm& firm, FakeDocuments&) {
                     // Set for every read of up-1, so that a repeated read fails as well and
                     // cannot turn the case into a success.
                     firm.always("GET", "/v1/documents/uploads/up-1", Reply{.status = 500});
                   },
                   "", "", "up-1", Level::info, "", ""},
        ResumeCase{"OpenedForAnotherSizeStartsOver", 100, settles_as("promoted"), "up-2", "promoted", "up-2",
                   Level::warn,
                   "the recorded session was opened for a different source size \u2014 not adopting it; opening a "
                   "fresh one",
                   "upload=up-1 recorded=100 actual=21"},
        ResumeCase{"OpenedForOtherBytesOfTheSameSizeStartsOver", 21, settles_as("promoted"), "up-2", "promoted",
                   "up-2", Level::warn,
                   "the recorded session was opened for other bytes than the source holds \u2014 not adopting it; "
                   "opening a fresh one",
                   "upload=up-1", "A quarterly tax memo."},
        ResumeCase{"RowWithoutDeclaredSizeIsAdoptedWhateverTheSource", std::nullopt, settles_as("promoted"), "up-1",
                   "promoted", "up-1", Level::info, "resumed upload session settled", "upload=up-1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreUploadResumableTest, AFileThatShrinksWhileItIsSentFailsAndRecordsNothing) {
  auto core = make_core();
  // Large enough that the client is still reading the file when the first bytes arrive.
  const auto file = source("big.pdf", std::string(16 << 20, 'x'));
  // Starts at the largest value so that the first count received is below it. Within a post the
  // count grows; a smaller count than the last means a new post has begun.
  auto last_received = std::make_shared<std::atomic<std::uint64_t>>(std::numeric_limits<std::uint64_t>::max());
  documents_.on_file_bytes([file, last_received](std::string_view, std::uint64_t received) {
    // The first piece of every post halves the file.
    if (received < last_received->exchange(received)) fs::resize_file(file, fs::file_size(file) / 2);
  });

  auto settled = upload(*core, file);

  ASSERT_FALSE(settled);
  EXPECT_NE(settled.error().to_string().find("the file got shorter while it was being uploaded"), std::string::npos)
      << settled.error().to_string();
  EXPECT_EQ(rows(*core).remembered(kKey), std::nullopt);
  EXPECT_TRUE(documents_.receipts().empty());
  // No completion may be asked for: the service would then go on to scan a document that lacks its
  // end.
  EXPECT_TRUE(firm_.requests_for("POST", "/v1/documents/uploads/up-1/complete").empty());
}

TEST_F(CoreUploadResumableTest, SettlingKeepsOnlyAPromotionThatNamesItsDocument) {
  struct Case {
    const char* key;
    const char* status;
    std::optional<std::string> document_id;
    bool kept;
  };
  // Keeping the row takes both the promoted status and a document id. A promotion without an id
  // gives a retry nothing to adopt, and the infected case shows that an id alone is not enough.
  const Case cases[] = {
      {"promoted", "promoted", "doc-9", true},
      {"promoted-without-document", "promoted", std::nullopt, false},
      {"conflict", "rejected_conflict", std::nullopt, false},
      {"expired", "expired", std::nullopt, false},
      {"infected-naming-a-document", "rejected_infected", "doc-9", false},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The cases share the upload id up-9 but not the key, and the row is looked up by key, so one
    // case does not disturb another.
    rows(*core).remember(c.key, "up-9", api::Uploaded{"ab", 2}, 2);

    rows(*core).settle(c.key, api::UploadStatus{"up-9", c.status, std::nullopt, c.document_id});

    EXPECT_EQ(rows(*core).remembered(c.key).has_value(), c.kept);
  }
  auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  // Settling also writes the document id into the kept row, so the row now names the document as
  // well as the session.
  EXPECT_EQ(syncstate::testing::text_of(db, "SELECT document_id FROM upload_sessions WHERE item_key = 'promoted'"),
            "doc-9");
}

TEST_F(CoreUploadResumableTest, ABrokenStoreNeverStopsAnUploadButSaysWhatCannotBeResumed) {
  auto core = make_core();
  try {
    auto held = core->parts().store.lock();
    // Thrown while the lock is held: unwinding through it leaves the store refusing later users,
    // though the core itself keeps running.
    throw std::runtime_error("a holder failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  LogCapture log("tq_drived::core");

  auto settled = upload(*core, source("Q1.pdf", kContents));

  ASSERT_TRUE(settled) << settled.error().to_string();
  EXPECT_EQ(settled->status.document_id, "doc-1");
  // Reading from the broken store gives "nothing remembered" and not an error, so an upload simply
  // starts as if it were the first.
  EXPECT_EQ(rows(*core).remembered(kKey), std::nullopt);
  const auto warnings = log.lines(Level::warn);
  // One warning for each write that failed: recording the session after it was opened, and
  // recording its promotion at the end.
  ASSERT_EQ(warnings.size(), 2u);
  // rfind with position 0 tests whether the line starts with this text; the fields, checked
  // separately, come after it.
  EXPECT_EQ(warnings[0].rfind(
                "could not record the in-flight upload session \u2014 a retry of this item could open a second one", 0),
            0u);
  EXPECT_NE(warnings[0].find("upload=up-1"), std::string::npos);
  EXPECT_EQ(
      warnings[1].rfind(
          "could not record the promoted upload \u2014 a retry before the document is local could upload it again", 0),
      0u);
  EXPECT_NE(warnings[1].find("document=doc-1"), std::string::npos);
}

}  // namespace
}  // namespace tq::drived::testing
