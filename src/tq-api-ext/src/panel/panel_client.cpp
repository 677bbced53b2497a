/*
 * Creates signature requests and sends existing ones, both by POST and both answered with a
 * MutationId. Inputs are turned into an owned JSON body or path before the request is made, so the
 * coroutines hold no references to the caller's data. Both go through send_json_once, unlike the
 * panel's lookups, which use send_json.
 */
#include "tq/api/panel/panel_client.hpp"

#include "tq/api/api_path.hpp"
#include "tq/api/documents/mutation_id_json.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

Task<std::expected<MutationId, ApiError>> create(Transport transport, nlohmann::json body) {
  const Transport::RequestFactory request = [transport, body = std::move(body)] {
    return transport.request(http::Method::post, "/signature-requests").json(body);
  };
  co_return co_await transport.send_json_once<MutationId>(request);
}

Task<std::expected<MutationId, ApiError>> send(Transport transport, std::string request_id) {
  auto path = ApiPath("/signature-requests").id(request_id, "signature request id").fixed("/send").build();
  // An id that cannot form a path ends the call here, before any request is built.
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory request = [transport, path = std::move(*path)] {
    return transport.request(http::Method::post, path);
  };
  co_return co_await transport.send_json_once<MutationId>(request);
}

}  // namespace

Task<std::expected<MutationId, ApiError>> PanelClient::create_signature_request(SignatureRequestInput input) const {
  return create(transport_, create_request_body(input));
}

Task<std::expected<MutationId, ApiError>> PanelClient::send_signature_request(std::string request_id) const {
  return send(transport_, std::move(request_id));
}

}  // namespace tq::api
