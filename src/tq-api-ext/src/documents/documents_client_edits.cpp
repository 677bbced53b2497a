// The Drive's edits of one document or folder: rename, move and delete.

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/mutation_id_json.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

// The result is passed on unchecked: send_edit and send_delete take the expected value itself and
// answer its error, so the public methods need no error branch of their own.
std::expected<std::string, ApiError> folder_path(const std::string& folder_id) {
  return ApiPath("/documents/folders").id(folder_id, "folder id").build();
}

std::expected<std::string, ApiError> document_path(const std::string& document_id) {
  return ApiPath("/documents").id(document_id, "document id").build();
}

// A default json value is null and turns into an object at the first keyed assignment, so
// one_key("name", "Tax") gives {"name":"Tax"}.
nlohmann::json one_key(const char* key, std::string value) {
  nlohmann::json body;
  body[key] = std::move(value);
  return body;
}

// Parameters are taken by value because a coroutine may be suspended after its caller's arguments
// are gone; the frame must own them.
template <class T>
Task<std::expected<T, ApiError>> send_edit(Transport transport, std::expected<std::string, ApiError> path,
                                           http::Method method, nlohmann::json body) {
  // A path that could not be built ends the task here, before any request exists.
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The lambda is not mutable, so each call copies path and body and leaves both intact; the
  // factory can build the same request again.
  const Transport::RequestFactory request = [transport, method, path = std::move(*path), body = std::move(body)] {
    return transport.request(method, path).json(body);
  };
  co_return co_await transport.send_json<T>(request);
}

// Goes through send_with rather than send_json because there is no result to decode: success
// carries no value, and the reply itself is dropped.
Task<std::expected<void, ApiError>> send_delete(Transport transport, std::expected<std::string, ApiError> path) {
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory request = [transport, path = std::move(*path)] {
    return transport.request(http::Method::del, path);
  };
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::expected<void, ApiError>{};
}

}  // namespace

// Not a coroutine: the path is built during the call, and the returned task works on its own copy
// of transport_ instead of referring to this client.
Task<std::expected<MutationId, ApiError>> DocumentsClient::rename_folder(std::string folder_id,
                                                                         std::string name) const {
  return send_edit<MutationId>(transport_, folder_path(folder_id), http::Method::patch, one_key("name", std::move(name)));
}

Task<std::expected<RenameOut, ApiError>> DocumentsClient::rename_document(std::string document_id,
                                                                          std::string name) const {
  return send_edit<RenameOut>(transport_, document_path(document_id), http::Method::patch,
                              one_key("name", std::move(name)));
}

Task<std::expected<MutationId, ApiError>> DocumentsClient::move_folder(std::string folder_id,
                                                                       std::string parent_id) const {
  // Only folder_id becomes part of the path; parent_id travels in the JSON body, so ApiPath never
  // checks it.
  auto path = ApiPath("/documents/folders").id(folder_id, "folder id").fixed("/move").build();
  return send_edit<MutationId>(transport_, std::move(path), http::Method::post,
                               one_key("parentId", std::move(parent_id)));
}

Task<std::expected<MutationId, ApiError>> DocumentsClient::move_document(std::string document_id,
                                                                         std::string folder_id) const {
  // The target goes under "folderId" here, while move_folder sends it as "parentId"; the two
  // bodies are not interchangeable.
  auto path = ApiPath("/documents").id(document_id, "document id").fixed("/move").build();
  return send_edit<MutationId>(transport_, std::move(path), http::Method::post,
                               one_key("folderId", std::move(folder_id)));
}

Task<std::expected<void, ApiError>> DocumentsClient::delete_folder(std::string folder_id) const {
  return send_delete(transport_, folder_path(folder_id));
}

Task<std::expected<void, ApiError>> DocumentsClient::delete_document(std::string document_id) const {
  return send_delete(transport_, document_path(document_id));
}

}  // namespace tq::api
