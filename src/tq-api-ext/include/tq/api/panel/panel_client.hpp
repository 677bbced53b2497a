#pragma once

// The upload panel's calls to the service. Keeps no state; callers build one per operation.
// The returned tasks hold copies of what they need.

#include <expected>
#include <string>

#include "tq/api/api_client.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/documents/mutation_id.hpp"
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

 private:
  Transport transport_;
};

}  // namespace tq::api
