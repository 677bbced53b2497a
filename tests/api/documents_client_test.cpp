// The upload session requests, the poll of a scan and the whole upload of a new document,
// against the fake's model of upload sessions.

#include <gtest/gtest.h>

#include <tq/testing/fresh_process.hpp>

#include <string>

#include "documents_fixture.hpp"

namespace tq::api {
namespace {

using namespace std::chrono_literals;
using testing::DocumentsTest;
using tq::testing::Reply;
using tq::testing::run_on_runtime;
using tq::testing::ScanOutcome;

class DocumentsClientTest : public DocumentsTest {
 protected:
  std::expected<PollOutcome, ApiError> poll(const std::string& upload_id, PollBudget budget) {
    return run_on_runtime(client.poll_until_terminal(upload_id, budget));
  }

  // Without a file name the upload takes the one from the path. The folder and the channel are
  // fixed, so they appear in each session body these uploads create.
  std::expected<UploadStatus, ApiError> upload(std::filesystem::path path,
                                               std::optional<std::string> file_name = std::nullopt) {
    return run_on_runtime(client.upload_new_named("f-1", std::move(path), std::move(file_name), "printer"));
  }

  // A session that received its bytes and was completed: now scanning.
  std::string scanning_session() {
    // The order is that of a real upload: open the session, send the bytes to its quarantine
    // address, then complete it. Only the completion moves the session to scanning.
    const auto session = open_session();
    EXPECT_TRUE(submit(session.quarantine, source("a.pdf", "%PDF")));
    EXPECT_EQ(run_on_runtime(client.complete(session.upload_id))->status, "scanning");
    return session.upload_id;
  }

  // The total is generous and the waits tiny, so a poll with this budget is meant to end because
  // the scan settled, not because time ran out.
  static constexpr PollBudget kQuickBudget{.total = 10s, .first_wait = 1ms, .longest_wait = 4ms};
  // With no time at all a poll still makes its first read, which lets a test look at exactly one
  // status.
  static constexpr PollBudget kNoBudget{.total = 0ms, .first_wait = 1ms, .longest_wait = 1ms};
};

// The fake numbers its sessions, so the first one in a test is up-1. The body is compared as text,
// which pins the key order and shows that optional fields left unset are not sent.
TEST_F(DocumentsClientTest, OpensASessionWithTheBodyInDeclaredOrder) {
  UploadCreate create;
  create.folder_id = "f-1";
  create.file_name = "Q1.pdf";
  create.declared_size = 5;
  create.channel = "drive";
  create.expected_account_id = "acc-1";

  const auto session = run_on_runtime(client.create_session(create));

  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->upload_id, "up-1");
  EXPECT_EQ(session->quarantine.url, documents.quarantine_url("up-1"));
  EXPECT_EQ(session->quarantine.fields.at("key"), "quarantine/object");
  EXPECT_EQ(documents.session("up-1")->request_body,
            R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":5,"channel":"drive","expectedAccountId":"acc-1"})");
}

// The slash in the id becomes %2F, so the id remains a single path segment instead of adding one.
// The base version 12 is sent in double quotes, the form that If-Match requires of an entity tag.
TEST_F(DocumentsClientTest, AsksForAContentVersionWithTheQuotedBaseVersionAndAnEncodedDocumentId) {
  const auto session =
      run_on_runtime(client.create_replace_session("doc 7/x", 12, ContentVersionCreate{"Q1.pdf", 5}));

  ASSERT_TRUE(session) << session.error().to_string();
  const auto sent = firm.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/documents/doc%207%2Fx/content-versions");
  EXPECT_EQ(sent.header("If-Match"), "\"12\"");
  EXPECT_EQ(sent.body, R"({"fileName":"Q1.pdf","declaredSize":5})");
  EXPECT_EQ(documents.session(session->upload_id)->version_of, "doc%207%2Fx");
}

// "." and ".." are dropped or resolved when a URL is normalised, and an empty id leaves its
// segment blank, so each would address something else. Percent-encoding does not help with these,
// hence a refusal before any request.
TEST_F(DocumentsClientTest, RefusesIdentifiersThatWouldNameAnotherPathBeforeSending) {
  const auto version = run_on_runtime(client.create_replace_session("..", 1, ContentVersionCreate{"a", 1}));
  const auto status = run_on_runtime(client.session_status(""));
  const auto completed = run_on_runtime(client.complete("."));

  EXPECT_EQ(version.error(), ApiError::refused("The document id is not valid."));
  EXPECT_EQ(status.error(), ApiError::refused("The upload id is not valid."));
  EXPECT_EQ(completed.error(), ApiError::refused("The upload id is not valid."));
  EXPECT_TRUE(firm.requests().empty());
}

// The 412 says that the base version is out of date. The body is kept word for word so that the
// caller can read the code in it.
TEST_F(DocumentsClientTest, AVersionTheServiceRefusesComesBackAsItsHttpError) {
  firm.always("POST", "/v1/documents/d-1/content-versions", Reply::json(412, R"({"code":"version_mismatch"})"));

  const auto session = run_on_runtime(client.create_replace_session("d-1", 3, ContentVersionCreate{"a", 1}));

  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), ApiError::http(412, R"({"code":"version_mismatch"})"));
}

// Even a Retry-After of 0 does not cause a second completion; the 503 goes straight back to the
// caller.
TEST_F(DocumentsClientTest, CompletesOnceEvenWhenTheServiceAsksToComeBack) {
  firm.always("POST", "/v1/documents/uploads/up-1/complete",
              Reply{.status = 503, .headers = {{"Retry-After", "0"}}, .body = "busy"});

  const auto completed = run_on_runtime(client.complete("up-1"));

  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), ApiError::http(503, "busy"));
  EXPECT_EQ(firm.requests_for("POST", "/v1/documents/uploads/up-1/complete").size(), 1u);
}

// Three reads answer "scanning" and the fourth answers "promoted", so the poll makes four. The
// answer to the completion is not a status read and does not count.
TEST_F(DocumentsClientTest, PollsUntilTheScanSettles) {
  documents.scanning_reads(3);
  const auto upload_id = scanning_session();

  const auto outcome = poll(upload_id, kQuickBudget);

  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(*outcome, PollOutcome(PollOutcome::Settled{{"up-1", "promoted", std::nullopt, "doc-1"}}));
  EXPECT_EQ(documents.session(upload_id)->status_reads, 4u);
}

// A status settles the poll only when it matches a terminal text exactly: a capital letter or a
// trailing space is enough to keep it open. The outcome carries the last status either way, and
// the zero budget limits each case to one read.
TEST_F(DocumentsClientTest, ReadsOnceAtOnceAndSettlesOnlyOnTheExactTerminalTexts) {
  struct Case {
    const char* status;
    bool settled;
  };
  for (const auto& c : {Case{"promoted", true}, Case{"rejected_infected", true}, Case{"expired", true},
                        Case{"Promoted", false}, Case{"promoted ", false}, Case{"awaiting_upload", false}}) {
    SCOPED_TRACE(c.status);
    const auto session = open_session();
    documents.set_state(session.upload_id, ScanOutcome{.status = c.status});

    const auto outcome = poll(session.upload_id, kNoBudget);

    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->settled(), c.settled);
    EXPECT_EQ(outcome->status().status, c.status);
    EXPECT_EQ(documents.session(session.upload_id)->status_reads, 1u);
  }
}

// With no number of scanning reads set, the scan never settles. Running out of budget is a normal
// outcome here, not an error. The read count has only a lower bound, since the number that fits
// into 30 ms depends on timing.
TEST_F(DocumentsClientTest, AScanThatOutlastsTheBudgetEndsOutOfBudgetWithTheLastStatus) {
  documents.scanning_reads(std::nullopt);
  const auto upload_id = scanning_session();

  const auto outcome = poll(upload_id, PollBudget{.total = 30ms, .first_wait = 1ms, .longest_wait = 2ms});

  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(*outcome, PollOutcome(PollOutcome::OutOfBudget{{"up-1", "scanning", std::nullopt, std::nullopt}}));
  EXPECT_GE(documents.session(upload_id)->status_reads, 2u);
}

// Each case holds the member function that puts the fake session into the wanted state. A 410 and
// a 404 both end the poll as errors, although plenty of the 10 s budget is left.
TEST_F(DocumentsClientTest, AFailedStatusReadEndsThePollWithItsError) {
  struct Case {
    void (tq::testing::FakeDocuments::*mark)(std::string_view);
    std::uint16_t status;
  };
  for (const auto& c : {Case{&tq::testing::FakeDocuments::mark_gone, 410},
                        Case{&tq::testing::FakeDocuments::forget, 404}}) {
    const auto upload_id = open_session().upload_id;
    (documents.*c.mark)(upload_id);

    const auto outcome = poll(upload_id, kQuickBudget);

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().get_if<ApiError::Http>()->status, c.status);
  }
}

// The whole path in one call: the declared size 8 is the length of "%PDF-1.7", the name comes from
// the path, and two scanning reads plus the final one make three. The receipt's hash shows that
// the bytes arrived unchanged.
TEST_F(DocumentsClientTest, UploadsANewDocumentFromSessionToPromotion) {
  documents.scanning_reads(2);

  const auto status = upload(source("Q1.pdf", "%PDF-1.7"));

  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, (UploadStatus{"up-1", "promoted", std::nullopt, "doc-1"}));
  const auto session = documents.session("up-1");
  EXPECT_EQ(session->request_body, R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":8,"channel":"printer"})");
  EXPECT_EQ(session->completions, 1u);
  EXPECT_EQ(session->status_reads, 3u);
  EXPECT_EQ(session->receipt->sha256, base::sha256_hex("%PDF-1.7"));
}

// When the completion already answers with a terminal status, no read follows. A rejected file is
// still a successful call whose status carries the reason, so callers must look at the status and
// not only at the error.
TEST_F(DocumentsClientTest, AnswersATerminalCompletionWithoutPollingAndAnyOutcomeAsTheStatus) {
  documents.settle_on_complete(true);
  documents.settle_as(ScanOutcome{.status = "rejected_size", .failure_detail = "too big"});

  const auto status = upload(source("scan.pdf", "%PDF"), "Named by caller.pdf");

  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, (UploadStatus{"up-1", "rejected_size", "too big", std::nullopt}));
  EXPECT_EQ(documents.session("up-1")->file_name, "Named by caller.pdf");
  EXPECT_EQ(documents.session("up-1")->status_reads, 0u);
}

// The path "sub/.." names a directory and has no usable file name, so it fails with a fixed text.
// For the absent file only the kind of error is compared. Both are found out before a session is
// opened, so none is left behind on the service.
TEST_F(DocumentsClientTest, RefusesASourceWithoutAFileNameOrLengthBeforeAnyRequest) {
  std::filesystem::create_directory(folder.file("sub"));
  const auto nameless = upload(folder.file("sub") / "..");
  const auto missing = upload(folder.file("absent.pdf"));

  EXPECT_EQ(nameless.error(), ApiError::io("upload source has no file name"));
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::Io);
  EXPECT_TRUE(firm.requests().empty());
}

// The completion fails with 500, so the upload returns that error and never asks for the session's
// status.
TEST_F(DocumentsClientTest, StopsAtTheFirstFailingStep) {
  firm.always("POST", "/v1/documents/uploads/up-1/complete", Reply{.status = 500, .body = "down"});

  const auto status = upload(source("a.pdf", "%PDF"));

  EXPECT_EQ(status.error(), ApiError::http(500, "down"));
  EXPECT_TRUE(firm.requests_for("GET", "/v1/documents/uploads/up-1").empty());
}

TEST_F(DocumentsClientTest, AScanOutlastingTheEnvironmentsBudgetIsScanPending) {
  // The budget comes from the environment, so the body runs only in a process started with the
  // variable set to 1; elsewhere the test returns here.
  if (!tq::testing::in_fresh_process({{"TQ_UPLOAD_POLL_BUDGET_SECS", "1"}})) return;
  documents.scanning_reads(std::nullopt);

  const auto status = upload(source("a.pdf", "%PDF"));

  // A direct poll reports an exhausted budget as an outcome, but the upload turns it into an
  // error. That error carries the upload id and the last status, so the caller knows which session
  // is still being scanned.
  EXPECT_EQ(status.error(), ApiError::scan_pending("up-1", "scanning"));
}

}  // namespace
}  // namespace tq::api
