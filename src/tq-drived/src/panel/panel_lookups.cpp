/*
 * Answers the panel's lookups by handing the gateway a small function that makes one request on
 * the clients it is given. The gateway's result, list or error, is passed on unchanged.
 */
#include "tq/drived/panel_lookups.hpp"

#include "session/guard_gateway.hpp"

namespace tq::drived {

namespace panel = api::panel;
using api::ApiError;

Task<std::expected<std::vector<panel::ServiceOption>, ApiError>> PanelLookups::service_options() {
  const auto read = [](const ServiceClients& clients) { return clients.panel.service_options(); };
  co_return co_await gateway_.call(read);
}

Task<std::expected<std::vector<panel::InvoiceOption>, ApiError>> PanelLookups::unpaid_invoices(std::string account_id) {
  // The id is taken by value, so the coroutine's frame owns it. The function refers to that copy
  // and lives in the same frame, so both last until the awaited call is done.
  const auto read = [&](const ServiceClients& clients) { return clients.panel.unpaid_invoices(account_id); };
  co_return co_await gateway_.call(read);
}

Task<std::expected<std::vector<panel::SignerCandidate>, ApiError>> PanelLookups::signer_candidates(
    std::string account_id) {
  const auto read = [&](const ServiceClients& clients) { return clients.panel.signer_candidates(account_id); };
  co_return co_await gateway_.call(read);
}

Task<std::expected<std::vector<panel::JobOption>, ApiError>> PanelLookups::account_jobs(std::string account_id) {
  const auto read = [&](const ServiceClients& clients) { return clients.panel.job_options(account_id); };
  co_return co_await gateway_.call(read);
}

}  // namespace tq::drived
