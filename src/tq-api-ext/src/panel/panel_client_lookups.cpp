// The upload panel's lookups: one read each, rows kept and converted before the caller sees
// them.

#include <utility>

#include "tq/api/api_path.hpp"
#include "tq/api/panel/panel_client.hpp"
#include "tq/api/panel/panel_lookups_json.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

// Shared by the account lookups: id 42 with tail "/invoices" gives "/accounts/42/invoices". The
// result carries an error when the id is not acceptable.
std::expected<std::string, ApiError> account_path(const std::string& account_id, std::string_view tail) {
  return ApiPath("/accounts").id(account_id, "account id").fixed(tail).build();
}

// Takes the path as an expected value, so a bad path and a failed request leave through the same
// return and callers check for one error only. With a bad path nothing is sent.
template <class Reply>
Task<std::expected<Reply, ApiError>> read(Transport transport, std::expected<std::string, ApiError> path) {
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The path moves into the factory, which can then build the same GET each time it is called.
  const Transport::RequestFactory request = [transport, path = std::move(*path)] {
    return transport.request(http::Method::get, path);
  };
  co_return co_await transport.send_json<Reply>(request);
}

Task<std::expected<std::vector<panel::ServiceOption>, ApiError>> services(Transport transport) {
  // The fixed path converts implicitly to a successful expected value, so it needs no check of its
  // own.
  auto reading = read<panel::ServiceOptions>(transport, "/services/options");
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->services);
}

Task<std::expected<std::vector<panel::InvoiceOption>, ApiError>> invoices(Transport transport,
                                                                          std::string account_id) {
  auto reading = read<panel::AccountInvoices>(transport, account_path(account_id, "/invoices"));
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply holds paid invoices too; unpaid filters them out after decoding, so an account with
  // nothing owing gives an empty list and no error.
  co_return panel::unpaid(std::move(reply->invoices));
}

// Reads the whole account profile but uses only its contacts. Contacts who may not sign are still
// returned, marked by signatory_enabled.
Task<std::expected<std::vector<panel::SignerCandidate>, ApiError>> signers(Transport transport,
                                                                           std::string account_id) {
  auto reading = read<panel::Profile>(transport, account_path(account_id, "/profile"));
  auto reply = co_await std::move(reading);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return panel::signer_candidates(std::move(reply->contacts));
}

// A read made by POST, because the filter travels in the body. It therefore uses send_json like
// the other lookups, not the send_json_once of the calls that create or send a request.
Task<std::expected<std::vector<panel::JobOption>, ApiError>> jobs(Transport transport, std::string account_id) {
  // The body is built once and captured. Inside the lambda it is const, so it cannot be moved out
  // and each request gets the same content.
  const Transport::RequestFactory request = [transport, body = panel::jobs_list_body(account_id)] {
    return transport.request(http::Method::post, "/jobs/list").json(body);
  };
  auto reply = co_await transport.send_json<panel::ListRows>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The rows are passed by reference, since job_options copies out the few strings it keeps.
  co_return panel::job_options(reply->rows);
}

}  // namespace

// These methods are not coroutines themselves. They copy the transport and move the id into one,
// so the task does not depend on the PanelClient staying alive.
Task<std::expected<std::vector<panel::ServiceOption>, ApiError>> PanelClient::service_options() const {
  return services(transport_);
}

Task<std::expected<std::vector<panel::InvoiceOption>, ApiError>> PanelClient::unpaid_invoices(
    std::string account_id) const {
  return invoices(transport_, std::move(account_id));
}

Task<std::expected<std::vector<panel::SignerCandidate>, ApiError>> PanelClient::signer_candidates(
    std::string account_id) const {
  return signers(transport_, std::move(account_id));
}

Task<std::expected<std::vector<panel::JobOption>, ApiError>> PanelClient::job_options(std::string account_id) const {
  return jobs(transport_, std::move(account_id));
}

}  // namespace tq::api
