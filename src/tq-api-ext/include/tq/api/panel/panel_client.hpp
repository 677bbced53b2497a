#pragma once

// The upload panel's calls to the service. Keeps no state; callers build one per operation.
// The returned tasks hold copies of what they need.

#include <expected>
#include <string>
#include <vector>

#include "tq/api/api_client.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/documents/mutation_id.hpp"
#include "tq/api/panel/panel_lookups.hpp"
#include "tq/api/panel/signature_request.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class PanelClient {
 public:
  explicit PanelClient(const ApiClient& api) : transport_(api.transport()) {}

  // POST "/signature-requests" with create_request_body(input), sent once: a repeat could
  // leave a second draft. Answers the reply's "id", the new request's.
  Task<std::expected<MutationId, ApiError>> create_signature_request(SignatureRequestInput input) const;
  // POST "/signature-requests/{id}/send" without a body, sent once; a reply without "id" is
  // ApiError::Network.
  Task<std::expected<MutationId, ApiError>> send_signature_request(std::string request_id) const;

  // The pickers' lists, each one GET through the send loop (up to five attempts), the rows
  // kept and converted by the rules of panel_lookups.hpp. A reply that does not read as its
  // record fails whole (ApiError::Network); an account id that is empty, "." or ".." is
  // ApiError::Refused before anything is sent.
  //
  // GET "/services/options": every service.
  Task<std::expected<std::vector<panel::ServiceOption>, ApiError>> service_options() const;
  // GET "/accounts/{id}/invoices": the invoices with a balance due.
  Task<std::expected<std::vector<panel::InvoiceOption>, ApiError>> unpaid_invoices(std::string account_id) const;
  // GET "/accounts/{id}/profile": the client's contacts.
  Task<std::expected<std::vector<panel::SignerCandidate>, ApiError>> signer_candidates(std::string account_id) const;
  // POST "/jobs/list" with jobs_list_body (up to five attempts): the jobs of one page.
  Task<std::expected<std::vector<panel::JobOption>, ApiError>> job_options(std::string account_id) const;

 private:
  Transport transport_;
};

}  // namespace tq::api
