// The upload panel's pickers against the fake service: what each asks, which rows come back in
// which order, and how a refusal, an unreadable reply and a revoked device end a lookup.

#include <gtest/gtest.h>

#include <functional>

#include "core_drive_fixture.hpp"
#include "tq/drived/panel_lookups.hpp"
#include "tq/testing/fake_panel.hpp"

namespace tq::drived::testing {
namespace {

namespace panel = api::panel;
using api::ApiError;
using tq::testing::FakeContact;
using tq::testing::FakeInvoice;
using tq::testing::FakeJob;
using tq::testing::Reply;

// Holds a slash and a question mark: it must reach the service as one path segment.
constexpr std::string_view kClient = "acc/1?x";
// The slash becomes %2F and the question mark %3F, so the id stays one segment. Sent raw,
// "acc/1?x" would split at the slash and turn "x" into a query, and the request would miss this
// path.
constexpr std::string_view kClientPath = "/v1/accounts/acc%2F1%3Fx";

// Puts a fake panel service on the fixture's server and fills it with rows that a picker should
// keep, drop or complete with defaults. The tests either let the panel answer or script a reply on
// the server for the same route.
class CorePanelLookupsTest : public CoreDriveFixture {
 protected:
  void SetUp() override {
    CoreDriveFixture::SetUp();
    panel_.add_service({.id = "s1", .name = "Audit", .rate_type = "hourly", .rate_cents = 15000});
    panel_.add_service({.id = "s2", .name = "Payroll"});
    // Only i1 and i5 owe something: i2 is at zero, i3 is negative and i4 has no balance set, so
    // the unpaid list must leave those three out. Contact c2 and job j2 lack a name, to show what
    // the picker puts in its place.
    panel_.add_account({
        .id = std::string(kClient),
        .name = "Smith",
        .invoices = {FakeInvoice{.id = "i1", .number = 7, .balance_due_cents = 500, .overdue = true},
                     FakeInvoice{.id = "i2", .number = 8, .balance_due_cents = 0},
                     FakeInvoice{.id = "i3", .balance_due_cents = -5}, FakeInvoice{.id = "i4"},
                     FakeInvoice{.id = "i5", .balance_due_cents = 1}},
        .contacts = {FakeContact{.id = "c1", .display_name = "Ann", .emails = {{"a@x", false}, {"b@x", true}},
                                 .signer_priority = 2},
                     FakeContact{.id = "c2", .signer_priority = 1}},
        .jobs = {FakeJob{.id = "j1", .name = "Year end", .stage_name = "Review"}, FakeJob{.id = "j2"}},
    });
    // This job belongs to another account, so it would turn up among the client's jobs if the
    // lookup did not limit them to the client.
    panel_.add_account({.id = "other", .jobs = {FakeJob{.id = "j9", .name = "Not theirs"}}});
  }

  // Gives "METHOD path" for the recorded requests whose path starts with the prefix, in the order
  // recorded, so one comparison checks their number, order and encoding.
  std::vector<std::string> requests_under(std::string_view prefix) const {
    std::vector<std::string> sent;
    for (const auto& request : firm_.requests()) {
      if (request.path().starts_with(prefix)) sent.push_back(request.method + " " + std::string(request.path()));
    }
    return sent;
  }

  // The server is a member of the base class, so it exists before the panel is built on it and is
  // destroyed after it.
  tq::testing::FakePanel panel_{firm_, "/v1"};
};

TEST_F(CorePanelLookupsTest, EachPickerAnswersTheRowsItKeepsInTheServicesOrder) {
  auto core = make_core();
  auto& lookups = core->panel_lookups();
  const std::string client(kClient);

  // The lookups run one after another, since the last check compares the requests in this same
  // order.
  const auto services = run_on_runtime(lookups.service_options());
  const auto invoices = run_on_runtime(lookups.unpaid_invoices(client));
  const auto signers = run_on_runtime(lookups.signer_candidates(client));
  const auto jobs = run_on_runtime(lookups.account_jobs(client));

  EXPECT_EQ(services, (std::vector<panel::ServiceOption>{{"s1", "Audit", "hourly", 15000},
                                                         {"s2", "Payroll", "", std::nullopt}}));
  EXPECT_EQ(invoices, (std::vector<panel::InvoiceOption>{{"i1", 7, 500, true}, {"i5", std::nullopt, 1, false}}));
  EXPECT_EQ(signers, (std::vector<panel::SignerCandidate>{{"c1", "Ann", 2, true}, {"c2", "", 1, false}}));
  // A job without a name is offered as "Job", while a missing stage stays empty.
  EXPECT_EQ(jobs, (std::vector<panel::JobOption>{{"j1", "Year end", "Review"}, {"j2", "Job", ""}}));
  // The client shows in the path of two requests only. The jobs lookup posts to a shared route and
  // names the client in its body.
  EXPECT_EQ(requests_under("/v1/"),
            (std::vector<std::string>{"GET /v1/services/options", "GET " + std::string(kClientPath) + "/invoices",
                                      "GET " + std::string(kClientPath) + "/profile", "POST /v1/jobs/list"}));
}

TEST_F(CorePanelLookupsTest, TheJobsAreOnePageOfFiftyAskedForTheClientAsGiven) {
  std::vector<FakeJob> many;
  // The ids run from j0 to j59, so a page of fifty must end at j49.
  for (int n = 0; n < 60; ++n) many.push_back({.id = "j" + std::to_string(n)});
  panel_.add_account({.id = " busy ", .jobs = many});
  auto core = make_core();

  // The spaces around the id are part of it: a lookup that trimmed them would ask for "busy",
  // which is not the account added above.
  const auto jobs = run_on_runtime(core->panel_lookups().account_jobs(" busy "));

  ASSERT_TRUE(jobs) << jobs.error().to_string();
  EXPECT_EQ(jobs->size(), 50u);
  EXPECT_EQ(jobs->back().id, "j49");
  const auto asked = firm_.requests_for("POST", "/v1/jobs/list");
  ASSERT_EQ(asked.size(), 1u) << "no further page";
  // The body is compared as text, so the order of its keys counts as well as their values.
  EXPECT_EQ(asked[0].body,
            R"({"filters":[{"key":"account","op":"any_of","values":[" busy "]}],"limit":50,"tableKey":"wf.jobs"})");
  EXPECT_EQ(asked[0].header("Content-Type"), "application/json");
}

TEST_F(CorePanelLookupsTest, AnUnknownClientIsTheServicesRefusal) {
  auto core = make_core();
  auto& lookups = core->panel_lookups();

  const auto invoices = run_on_runtime(lookups.unpaid_invoices("nobody"));
  const auto signers = run_on_runtime(lookups.signer_candidates("nobody"));

  ASSERT_FALSE(invoices);
  ASSERT_FALSE(signers);
  for (const auto& error : {invoices.error(), signers.error()}) {
    EXPECT_EQ(error.kind(), ApiError::Kind::Http);
    EXPECT_TRUE(error.to_string().starts_with("http 404: ")) << error.to_string();
  }
  // The jobs route takes the account as a filter, not as part of its path, so an unknown client
  // matches no rows and gives an empty list instead of a 404.
  EXPECT_EQ(run_on_runtime(lookups.account_jobs("nobody")), std::vector<panel::JobOption>{});
}

TEST_F(CorePanelLookupsTest, AnIdThatWouldNameAnotherPathIsRefusedBeforeAnyRequest) {
  auto core = make_core();
  auto& lookups = core->panel_lookups();

  // Percent-encoding leaves dots as they are, so ".." would make "/v1/accounts/../invoices", which
  // resolves to "/v1/invoices". An empty id would leave an empty segment.
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE("'" + id + "'");
    EXPECT_EQ(run_on_runtime(lookups.unpaid_invoices(id)).error(), ApiError::refused("The account id is not valid."));
    EXPECT_EQ(run_on_runtime(lookups.signer_candidates(id)).error(), ApiError::refused("The account id is not valid."));
  }
  // The error alone does not show that nothing was sent; the server's own record does.
  EXPECT_EQ(requests_under("/v1/accounts"), std::vector<std::string>{});
}

// Each lookup with the route it reads and a reply of the right shape but nothing in it.
struct Lookup {
  std::string name;
  std::string method;
  std::string path;
  std::string list_key;
  // Takes the lookups object at call time, because the tests build their core after or apart from
  // this table.
  std::function<Task<std::expected<std::size_t, ApiError>>(PanelLookups&)> rows;
};

// Reduces an answer to its row count, so lookups with different row types fit one signature. The
// operation is taken by value and so lives in the coroutine's frame while it is awaited; an error
// is passed on unchanged.
template <class Operation>
Task<std::expected<std::size_t, ApiError>> counted(Operation operation) {
  auto answer = co_await std::move(operation);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->size();
}

// The lambdas hold their own copy of the client, because they are called after this function has
// returned.
std::vector<Lookup> lookups() {
  const std::string client(kClient);
  const std::string client_path(kClientPath);
  return {
      {"services", "GET", "/v1/services/options", "services",
       [](PanelLookups& l) { return counted(l.service_options()); }},
      {"invoices", "GET", client_path + "/invoices", "invoices",
       [client](PanelLookups& l) { return counted(l.unpaid_invoices(client)); }},
      {"signers", "GET", client_path + "/profile", "contacts",
       [client](PanelLookups& l) { return counted(l.signer_candidates(client)); }},
      {"jobs", "POST", "/v1/jobs/list", "rows", [client](PanelLookups& l) { return counted(l.account_jobs(client)); }},
  };
}

TEST_F(CorePanelLookupsTest, AReplyThatDoesNotReadFailsTheWholeLookup) {
  auto core = make_core();
  for (const auto& lookup : lookups()) {
    const auto list = R"(")" + lookup.list_key + R"(")";
    // For the services these become {"services":null}, {"services":[],"a":1,"a":2},
    // {"services":{}} and an empty body. The second has a good list, yet the repeated key must
    // still fail it.
    for (const auto& body : {list + ":null", list + ":[],\"a\":1,\"a\":2", list + ":{}", std::string("")}) {
      SCOPED_TRACE(lookup.name + ": {" + body + "}");
      // The empty case is sent with no braces, because "{}" is a readable reply and is tested
      // below as a success.
      firm_.always(lookup.method, lookup.path, Reply::json(200, body.empty() ? "" : "{" + body + "}"));

      const auto answer = run_on_runtime(lookup.rows(core->panel_lookups()));

      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind(), ApiError::Kind::Network) << answer.error().to_string();
    }
    firm_.always(lookup.method, lookup.path, Reply::json(200, "{}"));
    EXPECT_EQ(run_on_runtime(lookup.rows(core->panel_lookups())), 0u) << lookup.name << ": a missing list is empty";
  }
}

TEST_F(CorePanelLookupsTest, AFailingServiceIsAskedAgain) {
  // The scripted replies are used in turn: the 502 is met by a second request inside the same
  // lookup, and the caller sees only the rows of the 200.
  firm_.script("GET", "/v1/services/options", Reply::json(502, "{}"));
  firm_.script("GET", "/v1/services/options", Reply::json(200, R"({"services":[{"id":"s1","name":"Audit"}]})"));
  auto core = make_core();

  const auto services = run_on_runtime(core->panel_lookups().service_options());

  EXPECT_EQ(services, (std::vector<panel::ServiceOption>{{"s1", "Audit", "", std::nullopt}}));
  EXPECT_EQ(firm_.requests_for("GET", "/v1/services/options").size(), 2u);
}

TEST_F(CorePanelLookupsTest, ARevokedDeviceIsWipedBeforeTheLookupFails) {
  for (const auto& lookup : lookups()) {
    SCOPED_TRACE(lookup.name);
    // Each round needs a freshly seeded core, because the revocation in the round before has wiped
    // its data.
    auto core = seeded_core();
    firm_.always(lookup.method, lookup.path, Reply::json(401, R"({"code":"device_revoked"})"));

    const auto answer = run_on_runtime(lookup.rows(core->panel_lookups()));

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ApiError::device_revoked());
    // Read straight after the lookup has answered, so the wipe must be finished by then and not
    // merely begun.
    EXPECT_EQ(stored(*core, "d1"), std::nullopt);
    EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
  }
}

}  // namespace
}  // namespace tq::drived::testing
