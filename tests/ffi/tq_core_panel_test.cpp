// The upload panel's pickers as the host receives them: the exported records field for field,
// and a lookup's failures by the host's kinds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_panel.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::testing::Reply;

// Fills a fake with services and one client's invoices, contacts and jobs, then checks the records
// each picker returns through an exported core. Filtering and flattening show in the comparison,
// since the stored data is richer than the records. The other tests replace a single reply to see
// how a refusal, an unreadable body and a revocation are reported.
class TqCorePanelTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override { register_device(); }

  tq::testing::FakePanel panel_{firm_, "/v1"};
};

TEST_F(TqCorePanelTest, EachPickerAnswersItsRecordsFieldForField) {
  panel_.add_service({.id = "s1", .name = "Audit", .rate_type = "hourly", .rate_cents = 15000});
  // Has no rate, so the record must carry an empty rate type and no amount, not zero.
  panel_.add_service({.id = "s2", .name = "Payroll"});
  // Invoice i2 has no balance due and must be missing from the unpaid list. Ann's list of emails
  // shrinks to one true flag in her record.
  panel_.add_account({
      .id = "acc-1",
      .invoices = {{.id = "i1", .number = 7, .balance_due_cents = 500, .overdue = true}, {.id = "i2"}},
      .contacts = {{.id = "c1", .display_name = "Ann", .emails = {{"a@x", true}}, .signer_priority = 3}},
      .jobs = {{.id = "j1", .name = "Year end", .stage_name = "Review"}},
  });
  auto core = make_core();

  EXPECT_EQ(core->service_options().get(), (std::vector<tq::ServiceOptionResult>{
                                               {"s1", "Audit", "hourly", 15000}, {"s2", "Payroll", "", std::nullopt}}));
  EXPECT_EQ(core->unpaid_invoices("acc-1").get(), (std::vector<tq::InvoiceOptionResult>{{"i1", 7, 500, true}}));
  EXPECT_EQ(core->signer_candidates("acc-1").get(), (std::vector<tq::SignerCandidateResult>{{"c1", "Ann", true, 3}}));
  EXPECT_EQ(core->account_jobs("acc-1").get(), (std::vector<tq::JobOptionResult>{{"j1", "Year end", "Review"}}));
}

TEST_F(TqCorePanelTest, AnUnknownClientIsRejectedAndAnUnreadableReplyFailed) {
  auto core = make_core();

  // The fake's own 404 body follows the status in the error text unchanged.
  EXPECT_EQ(core->unpaid_invoices("nobody").get(),
            std::unexpected(FfiError::rejected(R"(http 404: {"code":"not_found","title":"no such account"})")));

  // The status is 200, but null rows cannot be read as a list, so the kind is Failed and not
  // Rejected.
  firm_.always("POST", "/v1/jobs/list", Reply::json(200, R"({"rows":null})"));
  const auto unreadable = core->account_jobs("acc-1").get();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), FfiError::Kind::Failed);
}

TEST_F(TqCorePanelTest, ARevokedDeviceIsReportedAfterTheWipe) {
  firm_.always("GET", "/v1/services/options", Reply::json(401, R"({"code":"device_revoked"})"));
  auto core = make_core();

  const auto services = core->service_options().get();

  ASSERT_FALSE(services);
  EXPECT_EQ(services.error().kind(), FfiError::Kind::DeviceRevoked);
  // Checked without waiting: the wipe must be done by the time the call answers.
  EXPECT_FALSE(fs::exists(dir_.file("device.json")));
}

}  // namespace
