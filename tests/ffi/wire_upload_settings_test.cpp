/*
 * Compares the exact JSON text produced from upload settings with the text expected on the wire.
 * Each table row pairs an input with its output, and one parameterized test runs every row under
 * the row's own name. Unset values must vanish from the object instead of being sent as false,
 * null or empty.
 */
#include "wire_upload_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using tq::UploadSettingsInput;

struct SettingsCase {
  const char* name;
  UploadSettingsInput input;
  const char* wire;  // the "settings" object as sent
};

// GoogleTest finds this by argument lookup and prints the row's name on failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class WireUploadSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(WireUploadSettings, LeavesOutWhatTheStaffMemberLeftUnset) {
  // ordered_json keeps keys in insertion order, so the order of the fields is part of what is
  // compared.
  const nlohmann::ordered_json wire = tq::wire_upload_settings(GetParam().input);
  EXPECT_EQ(wire.dump(), GetParam().wire);
}

UploadSettingsInput everything_set() {
  UploadSettingsInput input;
  input.description = " Q1 figures ";
  input.request_approval = true;
  // A single space is kept here, while a blank description is dropped: for the invoice id only the
  // empty string means unset.
  input.lock_to_invoice_id = " ";
  input.link_job_ids = {"job-1", "job-2"};
  input.notify_client = true;
  input.ai_name_accepted = true;
  return input;
}

UploadSettingsInput blank() {
  UploadSettingsInput input;
  // The no-break space and the ideographic space count as blank too, not just ASCII whitespace.
  input.description = " \t\u00a0\u3000";
  input.lock_to_invoice_id = "";
  return input;
}

// Setting one flag at a time reveals a flag written under another's key, which a row with all
// three set would hide.
UploadSettingsInput one_flag_each(bool approval, bool notify, bool ai_name) {
  UploadSettingsInput input;
  input.request_approval = approval;
  input.notify_client = notify;
  input.ai_name_accepted = ai_name;
  return input;
}

INSTANTIATE_TEST_SUITE_P(
    Panel, WireUploadSettings,
    testing::Values(SettingsCase{"NothingSet", UploadSettingsInput{}, "{}"},
                    SettingsCase{"BlankTextsAndFalseFlags", blank(), "{}"},
                    SettingsCase{"TextsKeptAsGiven", everything_set(),
                                 R"({"description":" Q1 figures ","requestApproval":true,"lockToInvoiceId":" ",)"
                                 R"("linkJobIds":["job-1","job-2"],"notifyClient":true,"aiNameAccepted":true})"},
                    SettingsCase{"OnlyApproval", one_flag_each(true, false, false), R"({"requestApproval":true})"},
                    SettingsCase{"OnlyNotify", one_flag_each(false, true, false), R"({"notifyClient":true})"},
                    SettingsCase{"OnlyAcceptedName", one_flag_each(false, false, true), R"({"aiNameAccepted":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
