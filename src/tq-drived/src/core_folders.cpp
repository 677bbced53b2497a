// An account's folders for the upload panel, the folder printed documents go to, and folder
// creation that settles a lost race on the same folder rather than failing it.

#include "tq/api/desktop_client.hpp"
#include "tq/base/unicode_text.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/core_log.hpp"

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

Task<std::expected<std::vector<api::FolderNode>, api::ApiError>> Core::folder_tree(std::string account_id) {
  auto folders = co_await folders_.fetch_tree(std::move(account_id));
  co_return co_await guard(std::move(folders));
}

Task<std::expected<std::string, api::ApiError>> Core::printer_folder(std::string account_id) {
  const api::DesktopClient desktop(transport_);
  auto fetched = co_await desktop.policy();
  auto policy = co_await guard(std::move(fetched));
  if (!policy) co_return std::unexpected(std::move(policy.error()));
  auto folder = co_await folders_.convention_folder(std::move(account_id), std::move(policy->printer_convention_path));
  co_return co_await guard(std::move(folder));
}

Task<std::expected<std::string, api::ApiError>> Core::create_folder_adopting(std::string account_id,
                                                                            std::optional<std::string> parent_id,
                                                                            std::string name) {
  const auto client = documents();
  auto sent = co_await client.create_folder(account_id, parent_id, name);
  auto created = co_await guard(std::move(sent));
  if (created) co_return std::move(created->id);
  if (created.error().http_status() != 409) co_return std::unexpected(std::move(created.error()));
  auto fetched = co_await folders_.fetch_tree(std::move(account_id));
  auto folders = co_await guard(std::move(fetched));
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  const auto* existing = same_named_sibling(*folders, parent_id, name);
  if (existing == nullptr) co_return std::unexpected(std::move(created.error()));
  core_log().info("the folder already exists \u2014 adopting it rather than failing", {{"folder", existing->id}});
  co_return existing->id;
}

}  // namespace tq::drived
