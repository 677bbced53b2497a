// The upload panel's and the Drive's folder create.

#include <nlohmann/json.hpp>

#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/mutation_id_json.hpp"

namespace tq::api {

namespace {

// An untyped object: its keys go out in alphabetical order.
nlohmann::json folder_create_body(std::string account_id, std::optional<std::string> parent_id, std::string name) {
  nlohmann::json body;
  body["name"] = std::move(name);
  // With a parent the account id is dropped: name "Tax" under "p1" gives
  // {"name":"Tax","parentId":"p1"}. Without one, a top-level folder in "a1" gives
  // {"accessLevel":"private","accountId":"a1","name":"Tax"}.
  if (parent_id) {
    body["parentId"] = std::move(*parent_id);
  } else {
    body["accessLevel"] = "private";
    body["accountId"] = std::move(account_id);
  }
  return body;
}

}  // namespace

Task<std::expected<MutationId, ApiError>> DocumentsClient::create_folder(std::string account_id,
                                                                         std::optional<std::string> parent_id,
                                                                         std::string name) const {
  // The edits use send_json, but a create goes through send_json_once: repeating one whose reply
  // was lost could leave two folders. The closure owns its body, since the arguments end with this
  // call.
  return transport_.send_json_once<MutationId>(
      [transport = transport_, body = folder_create_body(std::move(account_id), std::move(parent_id), std::move(name))] {
        return transport.request(base::http::Method::post, "/documents/folders").json(body);
      });
}

}  // namespace tq::api
