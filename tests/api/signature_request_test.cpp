// The signature request body the service receives, and the signers the panel may name.

#include "tq/api/panel/signature_request.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tq::api {
namespace {

// Checks how a signature request becomes the JSON that is sent and how a signer choice is accepted
// or refused. The body tests fill a SignatureRequestInput, pass it to create_request_body and
// compare the result, once as exact text and once key by key. The signer test hands a kind and a
// contact id to signer_input and compares either the signer or the refusal text, for which this
// constant holds the guest wording.
constexpr std::string_view kGuest =
    "Guest signers were removed \u2014 every signer signs in the client portal. Add the person as a contact on the "
    "client first.";

SignatureRequestInput two_signers() {
  return SignatureRequestInput{
      .document_id = "doc-1",
      .signers = {SignerInput{ContactSigner{"c-9"}}, SignerInput{FirmSigner{}}},
      .fields = {FieldInput{.signer_index = 1, .field_type = "initials", .page = 2, .x_pct = 10.5, .y_pct = 20,
                            .w_pct = 30, .h_pct = 4.25}},
  };
}

TEST(SignatureRequestBody, HoldsEveryKeyInAscendingByteOrderWithSignersAndFieldsAsGiven) {
  auto input = two_signers();
  input.message = "  Please sign\nby Friday \t";
  input.reminders_enabled = true;
  input.reminder_interval_days = 3;
  // Zero is a value that was set, unlike an empty optional, so it must reach the body as
  // "reminderMax":0.
  input.reminder_max = 0;

  // Comparing the dumped text also fixes key order and number format: the 20 given for y_pct comes
  // out as 20.0, and "reminderMax" precedes "remindersEnabled" because 'M' is a lower byte than
  // 's'.
  EXPECT_EQ(create_request_body(input).dump(),
            R"({"class":"generic","dateFormat":"YYYY-MM-DD","documentId":"doc-1",)"
            R"("fields":[{"hPct":4.25,"page":2,"required":true,"signerIndex":1,"type":"initials",)"
            R"("wPct":30.0,"xPct":10.5,"yPct":20.0}],"message":"Please sign\nby Friday","method":"portal",)"
            R"("prepared":true,"reminderIntervalDays":3,"reminderMax":0,"remindersEnabled":true,)"
            R"("signers":[{"contactId":"c-9","kind":"contact"},{"kind":"firm"}],"signingOrder":"parallel"})");
}

TEST(SignatureRequestBody, LeavesOutWhatWasNotAskedForAndWritesOddNumbersAsNull) {
  SignatureRequestInput input{.document_id = "doc-1",
                              .fields = {FieldInput{.field_type = "text",
                                                    .x_pct = std::numeric_limits<double>::quiet_NaN(),
                                                    .y_pct = std::numeric_limits<double>::infinity()}},
                              .message = " \n\u3000 "};

  const auto body = create_request_body(input);

  EXPECT_EQ(body.at("remindersEnabled"), false);
  EXPECT_FALSE(body.contains("reminderIntervalDays"));
  EXPECT_FALSE(body.contains("reminderMax"));
  EXPECT_FALSE(body.contains("message")) << "a message of white space only";
  EXPECT_EQ(body.at("signers"), nlohmann::json::array());
  // A NaN stored as a JSON number would print as null yet answer false to is_null(), so the body
  // has to hold a real null. at() also throws if the key is left out.
  EXPECT_TRUE(body.at("fields")[0].at("xPct").is_null());
  EXPECT_TRUE(body.at("fields")[0].at("yPct").is_null());
  EXPECT_EQ(body.at("fields")[0].at("required"), true);
}

TEST(SignerInput, AcceptsTheFirmAndContactsWithAContactAndRefusesTheRest) {
  struct Case {
    SignerChoice choice;
    std::optional<SignerInput> accepted;
    std::string refusal;
  };
  // Kinds match exactly, without trimming or case folding, so " firm" and "Firm" are unknown. A
  // contact id given with "firm" is dropped, and an empty contact id counts as none.
  const std::vector<Case> cases{
      {{"firm", "c-1"}, SignerInput{FirmSigner{}}, ""},
      {{"contact", "c-1"}, SignerInput{ContactSigner{"c-1"}}, ""},
      {{"contact", std::nullopt}, std::nullopt, "a contact signer needs a contact"},
      {{"contact", ""}, std::nullopt, "a contact signer needs a contact"},
      {{"guest", "c-1"}, std::nullopt, std::string(kGuest)},
      {{"Firm", std::nullopt}, std::nullopt, "unknown signer kind 'Firm'"},
      {{" firm", std::nullopt}, std::nullopt, "unknown signer kind ' firm'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice.kind);
    auto signer = signer_input(c.choice);
    if (c.accepted) {
      ASSERT_TRUE(signer) << signer.error().to_string();
      EXPECT_EQ(*signer, *c.accepted);
    } else {
      ASSERT_FALSE(signer);
      EXPECT_EQ(signer.error().kind(), ApiError::Kind::Refused);
      EXPECT_EQ(signer.error().to_string(), c.refusal);
    }
  }
  // The size counts bytes: 118 characters, of which the dash takes three bytes in UTF-8.
  EXPECT_EQ(kGuest.size(), 120u);
}

}  // namespace
}  // namespace tq::api
