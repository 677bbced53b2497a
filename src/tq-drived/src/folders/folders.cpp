// An account's folders for the upload panel, the folder printed documents go to, and folder
// creation that settles a lost race on the same folder rather than failing it.

#include "tq/drived/folders.hpp"

#include "logging/core_log.hpp"
#include "session/guard_gateway.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::drived {

namespace {

// The first folder beside the one asked for whose name equals `name` once both are
// lower-cased; nothing else about the names is forgiven.
const api::FolderNode* same_named_sibling(const std::vector<api::FolderNode>& folders,
                                          const std::optional<std::string>& parent_id, std::string_view name) {
  const auto wanted = base::lower_case(name);
  for (const auto& folder : folders) {
    if (folder.parent_id == parent_id && base::lower_case(folder.name) == wanted) return &folder;
  }
  return nullptr;
}

}  // namespace

Task<std::expected<std::vector<api::FolderNode>, api::ApiError>> Folders::folder_tree(std::string account_id) {
  const auto fetch = [&account_id](const ServiceClients& clients) { return clients.folders.fetch_tree(account_id); };
  co_return co_await gateway_.call(fetch);
}

Task<std::expected<std::string, api::ApiError>> Folders::printer_folder(std::string account_id) {
  const auto read_policy = [](const ServiceClients& clients) { return clients.desktop.policy(); };
  auto policy = co_await gateway_.call(read_policy);
  if (!policy) co_return std::unexpected(std::move(policy.error()));
  const auto walk = [&](const ServiceClients& clients) {
    return clients.folders.convention_folder(account_id, policy->printer_convention_path);
  };
  co_return co_await gateway_.call(walk);
}

Task<std::expected<std::string, api::ApiError>> Folders::create_folder_adopting(std::string account_id,
                                                                               std::optional<std::string> parent_id,
                                                                               std::string name) {
  const auto create = [&](const ServiceClients& clients) {
    return clients.documents.create_folder(account_id, parent_id, name);
  };
  auto created = co_await gateway_.call(create);
  if (created) co_return std::move(created->id);
  if (created.error().http_status() != 409) co_return std::unexpected(std::move(created.error()));
  auto folders = co_await folder_tree(account_id);
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  const auto* existing = same_named_sibling(*folders, parent_id, name);
  if (existing == nullptr) co_return std::unexpected(std::move(created.error()));
  core_log().info("the folder already exists \u2014 adopting it rather than failing", {{"folder", existing->id}});
  co_return existing->id;
}

}  // namespace tq::drived
