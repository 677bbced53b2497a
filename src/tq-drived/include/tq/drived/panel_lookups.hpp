#pragma once

// The upload panel's pickers: the firm's services, a client's unpaid invoices, its contacts as
// signer candidates and its jobs. Each call asks the service afresh and keeps nothing; every
// answer passes the guard. Any thread may start a call; several may run at once.

#include <expected>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/panel/panel_lookups.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class GuardGateway;

class PanelLookups {
 public:
  explicit PanelLookups(GuardGateway& gateway) : gateway_(gateway) {}

  // Every service, in the service's order.
  Task<std::expected<std::vector<api::panel::ServiceOption>, api::ApiError>> service_options();
  // The client's invoices with a balance due.
  Task<std::expected<std::vector<api::panel::InvoiceOption>, api::ApiError>> unpaid_invoices(std::string account_id);
  // Every contact of the client, in the service's order (not by priority).
  Task<std::expected<std::vector<api::panel::SignerCandidate>, api::ApiError>> signer_candidates(
      std::string account_id);
  // The client's jobs with an id, at most one page of 50.
  Task<std::expected<std::vector<api::panel::JobOption>, api::ApiError>> account_jobs(std::string account_id);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived
