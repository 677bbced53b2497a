// Identification and the duplicate check of a registered core against the fake service: what
// the core sends and answers, that the files' text never reaches a log, and a device revoked
// while a question is asked.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core_drive_fixture.hpp"
#include "tq/drived/document_checks.hpp"
#include "tq/testing/fake_document_checks.hpp"
#include "tq/testing/log_capture.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::FakeIdentifyAnswer;
using tq::testing::Reply;

constexpr std::string_view kIdentify = "/v1/documents/identify";
constexpr std::string_view kDuplicate = "/v1/documents/duplicate";

// Calls to the core run to completion through run_on_runtime, so each test asks a question, gets a
// plain std::expected back and then looks at what the fake recorded. A test picks who answers: the
// model in checks_, loaded by answer_identify or hold, or a raw reply scripted on firm_ for shapes
// the model would not give.
class CoreDocumentChecksTest : public CoreDriveFixture {
 protected:
  static std::expected<std::vector<api::IdentifyResult>, ApiError> identify(Core& core,
                                                                           std::vector<api::IdentifyFile> files) {
    return run_on_runtime(core.document_checks().identify_documents(std::move(files)));
  }
  static std::expected<api::DuplicateResult, ApiError> duplicate(Core& core, std::string account_id,
                                                                 std::string sha256) {
    return run_on_runtime(core.document_checks().duplicate_document(std::move(account_id), std::move(sha256)));
  }
  // Brings the two questions' different result types down to one, so that a single table of cases
  // can hold either error; nullopt means the call succeeded.
  template <class T>
  static std::optional<ApiError> failure_of(const std::expected<T, ApiError>& result) {
    if (result) return std::nullopt;
    return result.error();
  }
  // `nth` counts from 0 among the identify requests alone. A request never sent, or a body without
  // "files", makes at() throw, which fails the test.
  nlohmann::json sent_files(std::size_t nth = 0) const {
    return nlohmann::json::parse(firm_.requests_for("POST", kIdentify).at(nth).body).at("files");
  }

  tq::testing::FakeDocumentChecks checks_{firm_, "/v1"};
};

TEST_F(CoreDocumentChecksTest, FilesAreIdentifiedAndAnEmptyClientIsSentAsNone) {
  // All three rows are given the same scripted answer, so a difference between their results can
  // come only from the client each row names.
  const FakeIdentifyAnswer smith_letter{
      .candidates = {{.account_id = "smith",
                      .name = "Smith",
                      .confidence = "sure",
                      .reasons = {{"tin", "TIN ending 4821"}, {"addressee", "John Smith"}}},
                     {.account_id = "jones", .name = "Jones", .confidence = "possible"}},
      .auto_fill_account_id = "smith",
      .suggested_name = "2025 Smith W-2.pdf"};
  checks_.answer_identify("row-1", smith_letter);
  checks_.answer_identify("row-2", smith_letter);
  checks_.answer_identify("row-3", smith_letter);
  auto core = make_core();

  auto answer = identify(*core, {{"row-1", "scan.pdf", "W-2 Wage and Tax Statement", ""},
                                 {"row-2", "scan 2.pdf", "W-2", std::nullopt},
                                 {"row-3", "scan 3.pdf", "W-2", "jones"}});

  // Asserted, not expected: reading through a std::expected that holds an error is undefined.
  ASSERT_TRUE(answer) << answer.error().to_string();
  ASSERT_EQ(answer->size(), 3u);
  const auto& first = answer->at(0);
  EXPECT_EQ(first.key, "row-1");
  // Compared whole, so the order of candidates and reasons counts too; a candidate sent without
  // reasons has an empty list.
  EXPECT_EQ(first.candidates,
            (std::vector<api::IdentifyCandidate>{
                {"smith", "Smith", "sure", {{"tin", "TIN ending 4821"}, {"addressee", "John Smith"}}},
                {"jones", "Jones", "possible", {}}}));
  EXPECT_EQ(first.auto_fill_account_id, "smith") << "a row whose client is empty has none";
  EXPECT_EQ(first.suggested_name, "2025 Smith W-2.pdf");
  EXPECT_EQ(first.name_status, "suggested");
  EXPECT_EQ(answer->at(1).auto_fill_account_id, "smith");
  EXPECT_EQ(answer->at(2).auto_fill_account_id, std::nullopt) << "the row names its client";
  const auto files = sent_files();
  // contains() also finds a key whose value is null, so the key itself has to be left out for both
  // ways of naming no client.
  EXPECT_FALSE(files.at(0).contains("accountId"));
  EXPECT_FALSE(files.at(1).contains("accountId"));
  EXPECT_EQ(files.at(2).at("accountId"), "jones");
  // "dev-1" is the device id that make_core saves before it creates the core.
  EXPECT_EQ(firm_.requests_for("POST", kIdentify).at(0).header("X-Desktop-Device"), "dev-1");
}

TEST_F(CoreDocumentChecksTest, TheAnswerIsTakenAsTheServiceGivesIt) {
  // The reply answers a key nobody asked about, comes in its own order and says nothing of row-2.
  firm_.always("POST", std::string(kIdentify),
               Reply::json(200, R"({"results":[)"
                                R"({"key":"other","nameStatus":"not_confident"},)"
                                R"({"key":"row-1","nameStatus":"unavailable","suggestedName":null,)"
                                R"("candidates":[{"accountId":"smith","name":"Smith","confidence":"likely"}]}]})"));
  auto core = make_core();

  auto answer = identify(*core, {{"row-1", "a.pdf", "a", std::nullopt}, {"row-2", "b.pdf", "b", std::nullopt}});

  ASSERT_TRUE(answer) << answer.error().to_string();
  // Results are not matched against the files asked about: "other" stays first and row-2 gets no
  // entry. A suggestedName that is null and one that is absent both read as nullopt, and absent
  // candidates as an empty list.
  EXPECT_EQ(*answer, (std::vector<api::IdentifyResult>{
                         {"other", {}, std::nullopt, std::nullopt, "not_confident"},
                         {"row-1", {{"smith", "Smith", "likely", {}}}, std::nullopt, std::nullopt, "unavailable"},
                     }));
}

TEST_F(CoreDocumentChecksTest, NeitherTheTextNorTheFileNameReachesALogAtAnyLevel) {
  const std::string text = "Payroll of Jane Doe SSN 123-45-6789";
  const std::string file_name = "Jane Doe payroll.pdf";
  // Made before the capture starts, so that nothing logged while creating it can come before the
  // probe, which is expected as the first event.
  auto core = make_core();
  const tq::testing::EveryTargetLogCapture log;

  struct Case {
    std::string name;
    std::optional<Reply> reply;  // none: the fake's model answers
  };
  // The case without a reply has to come first: a reply scripted with always() stays for later
  // requests, and the model would no longer answer.
  const std::vector<Case> cases{
      {"answered", std::nullopt},
      {"refused", Reply::json(422, R"({"code":"too_long"})")},
      {"service failing", Reply::json(503, "{}")},
      {"unreadable reply", Reply::json(200, R"({"results":{}})")},
  };
  // Without a debug line known to be captured, the search below would also pass on a capture that
  // sees nothing.
  base::Logger("tq_drived::core").debug("probe of the capture");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome is dropped on purpose, as it differs from case to case; only the log matters
    // here.
    if (c.reply) firm_.always("POST", std::string(kIdentify), *c.reply);
    (void)identify(*core, {{"row-1", file_name, text, "smith"}});
  }

  // Four cases, four requests: each one reached the service, and the 503 was not followed by a
  // second try.
  ASSERT_EQ(firm_.requests_for("POST", kIdentify).size(), cases.size());
  ASSERT_EQ(log.events().at(0).line, "probe of the capture") << "debug events of every target are captured";
  // The text did travel in the request, so its absence from the log means something. It holds no
  // character that JSON escapes, so the raw body can be searched for it.
  EXPECT_NE(firm_.requests_for("POST", kIdentify).at(0).body.find(text), std::string::npos);
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.line.find("Jane Doe"), std::string::npos) << event.line;
    EXPECT_EQ(event.line.find("123-45-6789"), std::string::npos) << event.line;
  }
}

TEST_F(CoreDocumentChecksTest, TheDuplicateCheckAnswersWhereTheSameBytesAlreadyAre) {
  const std::string digest(64, 'c');
  checks_.hold({.account_id = "smith",
                .sha256 = digest,
                .name = "Q1.pdf",
                .folder_id = "f1",
                .folder_name = "Tax",
                .created_at = "2026-02-03T04:05:06.789Z"});
  auto core = make_core();

  // The same digest is asked for under two clients, and only the one that holds the document gets
  // a match.
  const auto held = duplicate(*core, "smith", digest);
  const auto elsewhere = duplicate(*core, "jones", digest);
  // Scripted only after the first two questions, which need the model's answers. It contradicts
  // itself, a name with "exists" false, to show that the core passes the name on and does not
  // clear it.
  firm_.always("GET", std::string(kDuplicate), Reply::json(200, R"({"exists":false,"name":"Old.pdf"})"));
  const auto as_sent = duplicate(*core, "jones", digest);

  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_EQ(*held, (api::DuplicateResult{true, "Q1.pdf", "f1", "Tax", "2026-02-03T04:05:06.789Z"}));
  ASSERT_TRUE(elsewhere) << elsewhere.error().to_string();
  EXPECT_EQ(*elsewhere, api::DuplicateResult{});
  ASSERT_TRUE(as_sent) << as_sent.error().to_string();
  EXPECT_EQ(*as_sent, (api::DuplicateResult{false, "Old.pdf", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(CoreDocumentChecksTest, ADeviceRevokedDuringAQuestionIsWipedBeforeTheCallFails) {
  struct Case {
    std::string name;
    std::string method;
    std::string_view path;
  };
  const std::vector<Case> cases{{"identification", "POST", kIdentify}, {"duplicate check", "GET", kDuplicate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A core for each case, since the revocation wipes the one before; make_core saves the device
    // id again in the same folder.
    auto core = seeded_core();
    // Shows that the document was there, so that its absence below is the work of the wipe.
    ASSERT_NE(stored(*core, "d1"), std::nullopt);
    firm_.always(c.method, std::string(c.path), Reply::json(401, R"({"code":"device_revoked"})"));

    // The digest "ab" can be this short because the scripted 401 answers whatever is asked.
    const auto error = c.method == "POST" ? failure_of(identify(*core, {{"row-1", "a.pdf", "a", std::nullopt}}))
                                          : failure_of(duplicate(*core, "smith", "ab"));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ApiError::Kind::DeviceRevoked) << error->to_string();
    // A revoked device is final: the question is not sent again.
    EXPECT_EQ(firm_.requests_for(c.method, c.path).size(), 1u);
    // Checked straight after the call with no wait, so the wipe has to be finished by the time the
    // error is returned.
    EXPECT_EQ(stored(*core, "d1"), std::nullopt);
    EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
    // The next case opens a core on the same data folder, and TearDown would shut this one down
    // only after the whole loop.
    core->shut_down();
  }
}

}  // namespace
}  // namespace tq::drived::testing
