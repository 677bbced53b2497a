// The upload panel's questions before a row is filed: which client a document belongs to, and
// whether the client already holds these bytes.

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/duplicate_result_json.hpp"
#include "tq/api/documents/identify_response_json.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

// The body is built once: it holds the extracted text of every file, which no log may carry.
Task<std::expected<IdentifyResponse, ApiError>> identify_once(Transport transport, IdentifyRequest request) {
  const Transport::RequestFactory make = [transport, body = nlohmann::ordered_json(request)] {
    return transport.request_long(http::Method::post, "/documents/identify").json(body);
  };
  co_return co_await transport.send_json_once<IdentifyResponse>(make);
}

Task<std::expected<DuplicateResult, ApiError>> find_duplicate(Transport transport, std::string account_id,
                                                              std::string sha256_hex) {
  auto path = ApiPath("/documents/duplicate", PathEncoding::form)
                  .query("accountId", account_id)
                  .query("sha256", sha256_hex)
                  .build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory make = [transport, path = std::move(*path)] {
    return transport.request(http::Method::get, path);
  };
  co_return co_await transport.send_json<DuplicateResult>(make);
}

}  // namespace

Task<std::expected<IdentifyResponse, ApiError>> DocumentsClient::identify(IdentifyRequest request) const {
  return identify_once(transport_, std::move(request));
}

Task<std::expected<DuplicateResult, ApiError>> DocumentsClient::duplicate(std::string account_id,
                                                                          std::string sha256_hex) const {
  return find_duplicate(transport_, std::move(account_id), std::move(sha256_hex));
}

}  // namespace tq::api
