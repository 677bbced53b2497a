// Signature requests created as drafts on the fake service and sent when asked: what is sent,
// the signers refused before any request, and how a failed send is reported.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core_drive_fixture.hpp"
#include "tq/drived/signature_requests.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::Reply;

// The leading space belongs to the note, because it is appended to the text of the failure. The
// tests compare the whole ending, so any change of wording has to be made here too.
constexpr std::string_view kDraftNote =
    " (your request was saved as a draft \u2014 fix the problem and send it from the hub)";

// Fixture for the two-step flow: a POST creates the draft and, if `send` is set, a second POST to
// the draft's own path sends it. ask() gives valid input that a test then spoils in one place, and
// signature_calls() shows what really went out, in order.
class CoreSignatureRequestsTest : public CoreDriveFixture {
 protected:
  static std::expected<std::string, ApiError> request(Core& core, SignatureRequestAsk ask) {
    return run_on_runtime(core.signature_requests().request_signature(std::move(ask)));
  }
  static SignatureRequestAsk ask(bool send) {
    // The values are picked for what the request does to them: a signer with a contact and one
    // without, spaces around the message, and reminder numbers that should not matter while
    // reminders are off.
    return SignatureRequestAsk{
        .document_id = "doc-7",
        .signers = {{"contact", "c-1"}, {"firm", std::nullopt}},
        .fields = {api::FieldInput{.signer_index = 0, .field_type = "signature", .page = 1, .x_pct = 5, .y_pct = 6,
                                   .w_pct = 7, .h_pct = 8}},
        .message = "  Thanks ",
        .reminders = {.enabled = false, .interval_days = 3, .max_count = 2},
        .send = send,
    };
  }
  // The signature request calls that reached the service, as "METHOD path".
  std::vector<tq::testing::RecordedRequest> signature_calls() const {
    // Other traffic of the core is left out, so counts speak of signature requests alone. Whole
    // requests are returned, which lets a test read the bodies.
    std::vector<tq::testing::RecordedRequest> sent;
    for (auto& request : firm_.requests()) {
      if (request.path().starts_with("/v1/signature-requests")) sent.push_back(std::move(request));
    }
    return sent;
  }
  void creates_as(std::string id) {
    firm_.always("POST", "/v1/signature-requests", Reply::json(201, R"({"id":")" + id + R"("})"));
  }
};

TEST_F(CoreSignatureRequestsTest, ADraftIsCreatedOnceAndItsIdAnswered) {
  creates_as("sr-1");
  auto core = make_core();

  auto created = request(*core, ask(false));

  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(*created, "sr-1");
  const auto calls = signature_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  const auto body = nlohmann::json::parse(calls[0].body);
  EXPECT_EQ(body.at("documentId"), "doc-7");
  // A firm signer has no contactId key at all; it is not sent as null.
  EXPECT_EQ(body.at("signers"), nlohmann::json::parse(R"([{"contactId":"c-1","kind":"contact"},{"kind":"firm"}])"));
  // The message "  Thanks " is trimmed before it is sent.
  EXPECT_EQ(body.at("message"), "Thanks");
  EXPECT_EQ(body.at("remindersEnabled"), false);
  // With reminders off the interval is left out, although the ask carries 3.
  EXPECT_FALSE(body.contains("reminderIntervalDays"));
  EXPECT_EQ(body.at("prepared"), true);
}

TEST_F(CoreSignatureRequestsTest, ASentRequestAnswersTheIdOfTheCreatedOne) {
  creates_as("sr-1");
  // The reply to the send names a different id on purpose, to prove that the caller gets the id
  // from the create step.
  firm_.always("POST", "/v1/signature-requests/sr-1/send", Reply::json(200, R"({"id":"other"})"));
  auto core = make_core();

  auto created = request(*core, ask(true));

  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(*created, "sr-1");
  const auto calls = signature_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method + " " + std::string(calls[1].path()), "POST /v1/signature-requests/sr-1/send");
  EXPECT_EQ(calls[1].body, "");
}

TEST_F(CoreSignatureRequestsTest, ARefusedSignerEndsTheCallBeforeAnyRequest) {
  creates_as("sr-1");
  auto core = make_core();
  auto refused = ask(true);
  // Signers are checked in order and the first bad one decides the error: the firm is fine, the
  // contact with an empty id is refused, and the unknown kind "guest" is never reported. An empty
  // id counts as none.
  refused.signers = {{"firm", std::nullopt}, {"contact", ""}, {"guest", std::nullopt}};

  auto created = request(*core, refused);

  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), ApiError::refused("a contact signer needs a contact"));
  // Checking before the create step means that bad input leaves no draft behind on the service.
  EXPECT_EQ(signature_calls().size(), 0u);
}

TEST_F(CoreSignatureRequestsTest, AFailedCreateIsAnsweredAsItIsWithoutTheDraftNote) {
  firm_.always("POST", "/v1/signature-requests", Reply::json(422, R"({"code":"invalid_fields"})"));
  auto core = make_core();

  auto created = request(*core, ask(true));

  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ApiError::Kind::Http);
  // No draft exists when the create step fails, so the note would send the user looking for
  // something that is not there.
  EXPECT_EQ(created.error().to_string().find("draft"), std::string::npos);
  EXPECT_EQ(signature_calls().size(), 1u) << "sent once, and nothing sent after it";
}

TEST_F(CoreSignatureRequestsTest, AFailedSendSaysTheDraftIsKeptUnlessTheSessionMustReact) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<ApiError::Kind> passed_through;  // none: Refused with the draft note
  };
  // A 200 without an id counts as a failed send too. Only the revoked device keeps its own kind of
  // error, because turning it into Refused would hide it from code that reacts to a revocation.
  const std::vector<Case> cases{
      {"refused", Reply::json(400, R"({"code":"no_fields"})"), std::nullopt},
      {"service failing, not repeated", Reply::json(500, "{}"), std::nullopt},
      {"reply without an id", Reply::json(200, "{}"), std::nullopt},
      {"device revoked", Reply::json(401, R"({"code":"device_revoked"})"), ApiError::Kind::DeviceRevoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    creates_as("sr-2");
    firm_.always("POST", "/v1/signature-requests/sr-2/send", c.reply);
    // Each case gets a new core, so that what one failure did to a core, above all the revocation,
    // does not carry over to the next.
    auto core = make_core();
    // The fake's journal runs on through all the cases, so each one counts from here.
    const auto before = signature_calls().size();

    auto created = request(*core, ask(true));

    ASSERT_FALSE(created);
    // One create and one send: even after a 500 the send is not tried again.
    EXPECT_EQ(signature_calls().size() - before, 2u);
    if (c.passed_through) {
      EXPECT_EQ(created.error().kind(), *c.passed_through) << created.error().to_string();
      continue;
    }
    EXPECT_EQ(created.error().kind(), ApiError::Kind::Refused);
    const auto text = created.error().to_string();
    EXPECT_TRUE(text.ends_with(kDraftNote)) << text;
    // The note alone would satisfy ends_with(), so the length shows that the cause of the failure
    // is in the text as well.
    EXPECT_GT(text.size(), kDraftNote.size()) << "the failure itself comes first";
  }
}

}  // namespace
}  // namespace tq::drived::testing
