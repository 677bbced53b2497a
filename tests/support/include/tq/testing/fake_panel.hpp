#pragma once

// A model of what the upload panel's pickers read, installed on a FakeFirm:
//
//   GET  {prefix}/services/options         {"services"}: the firm's services, in the order added
//   GET  {prefix}/accounts/{id}/invoices   {"invoices"}: every invoice of the client, paid ones
//                                          included (the core keeps those with a balance due)
//   GET  {prefix}/accounts/{id}/profile    {"id", "name", "contacts"}: the client's contacts
//                                          with their e-mail addresses
//   POST {prefix}/jobs/list                {"rows"}: the jobs of the clients named by the body's
//                                          "account" "any_of" filter in table "wf.jobs", in the
//                                          order added, at most "limit" rows
//
// `prefix` is the path of the Transport's base URL ("" for "https://127.0.0.1:PORT"). Ids in
// paths are percent-decoded. The model answers as the service would: an unknown client 404
// with a problem body; a jobs body that is not such a query 400. A value left none goes out as
// null, except a service's rate type and a job's name and stage, which are then left out.
//
// Every member may be called from any thread; one lock guards the model and is never held while
// a reply is sent. The handlers keep the model alive after the FakePanel is gone; install at
// most one per FakeFirm, until its reset() removes them. It answers every GET under
// {prefix}/accounts/, so it does not share a FakeFirm with FakeTimers. What was asked is in the
// FakeFirm's journal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeService {
  std::string id{};
  std::string name{};
  std::optional<std::string> rate_type{};
  std::optional<std::int64_t> rate_cents{};  // none: the staffer may not see rates
};

struct FakeInvoice {
  std::string id{};
  std::optional<std::int64_t> number{};
  std::optional<std::int64_t> balance_due_cents{};
  bool overdue = false;
};

struct FakeContactEmail {
  std::string address{};
  bool signatory_enabled = false;
};

struct FakeContact {
  std::string id{};
  std::optional<std::string> display_name{};
  std::vector<FakeContactEmail> emails{};
  std::int64_t signer_priority = 0;
};

struct FakeJob {
  std::string id{};
  std::optional<std::string> name{};
  std::optional<std::string> stage_name{};
};

struct FakePanelAccount {
  std::string id{};
  std::string name{};
  std::vector<FakeInvoice> invoices{};
  std::vector<FakeContact> contacts{};
  std::vector<FakeJob> jobs{};
};

class FakePanel {
 public:
  FakePanel(FakeFirm& firm, std::string api_prefix);
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;
  ~FakePanel();

  void add_service(FakeService service);
  // Replaces a client of the same id.
  void add_account(FakePanelAccount account);

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
