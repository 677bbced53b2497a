/*
 * Finds the folder id an upload should go to, asking the service for the account's folder tree and
 * creating folders where needed. The plain upload folder is picked from the tree and cached per
 * account. A convention path is instead walked against a fresh tree on each call, and its missing
 * folders are created from the top down. The tasks use the resolver after they suspend, so it must
 * outlive them.
 */
#include "tq/api/folders/folder_resolver.hpp"

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/folders/folder_mutation_json.hpp"
#include "tq/api/folders/folder_node_json.hpp"
#include "tq/api/folders/folder_plan.hpp"

namespace tq::api {

namespace http = base::http;

namespace {

constexpr std::string_view kFoldersPath = "/documents/folders";

// POST "/documents/folders" with `body`, once: a create that timed out may have happened, and
// the next walk finds it rather than making a second folder.
Task<std::expected<std::string, ApiError>> post_create(Transport transport, nlohmann::ordered_json body) {
  const Transport::RequestFactory request = [transport, body = std::move(body)] {
    return transport.request(http::Method::post, kFoldersPath).json(body);
  };
  auto created = co_await transport.send_json_once<FolderMutation>(request);
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return std::move(created->id);
}

}  // namespace

Task<std::expected<std::vector<FolderNode>, ApiError>> FolderResolver::fetch_tree(std::string account_id) const {
  // An account id that the path builder rejects ends the call here, before any request is sent.
  auto path = ApiPath(kFoldersPath).query_id("accountId", account_id, "account id").build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory request = [transport = transport_, path = std::move(*path)] {
    return transport.request(http::Method::get, path);
  };
  auto tree = co_await transport_.send_json<FolderTree>(request);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  co_return std::move(tree->folders);
}

Task<std::expected<std::string, ApiError>> FolderResolver::upload_folder(std::string account_id) const {
  // A cached id is returned without checking that the folder still exists; it stays until the
  // cache entry is replaced or invalidated.
  if (auto known = cache_.cached(account_id)) co_return std::move(*known);
  auto folders = co_await fetch_tree(account_id);
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  auto picked = pick_upload_folder(*folders);
  // Reached when the tree is empty or holds neither a client upload folder nor a folder without a
  // parent. Nothing is cached then, so the next call fetches again.
  if (!picked) co_return std::unexpected(ApiError::network("account " + account_id + " has no folder"));
  cache_.insert(account_id, *picked);
  co_return std::move(*picked);
}

Task<std::expected<std::string, ApiError>> FolderResolver::convention_folder(std::string account_id,
                                                                             std::string path_template) const {
  // The year goes in before the split. A template with no usable segment, such as " / ", falls
  // back to the upload folder, so the planner never gets an empty list from here.
  auto segments = split_segments(substitute_year(path_template, current_convention_year()));
  if (segments.empty()) co_return co_await upload_folder(std::move(account_id));
  // Both arguments are copied, not moved, because the second walk may need them.
  auto walked = co_await walk_or_create(account_id, segments);
  // 409: another walk created one of our folders between our tree fetch and our create.
  if (walked || walked.error().http_status() != 409) co_return walked;
  // This walk fetches the tree anew, so it can pick up the other walk's folder as well as those
  // the first walk made before the conflict. Its result is final: a second 409 goes to the caller.
  co_return co_await walk_or_create(std::move(account_id), std::move(segments));
}

Task<std::expected<std::string, ApiError>> FolderResolver::walk_or_create(std::string account_id,
                                                                          std::vector<std::string> segments) const {
  auto folders = co_await fetch_tree(account_id);
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  // The plan either starts below an existing folder or needs a new root; both branches leave the
  // parent's id in current and the names to create in missing.
  auto plan = plan_convention(*folders, segments);
  std::string current;
  std::vector<std::string> missing;
  if (auto* below = std::get_if<ConventionPlan::Existing>(&plan.step)) {
    current = std::move(below->parent_id);
    missing = std::move(below->missing);
  } else {
    auto& top = std::get<ConventionPlan::CreateTopLevel>(plan.step);
    auto root = co_await create_private_root(std::move(account_id), std::move(top.name));
    if (!root) co_return root;
    current = std::move(*root);
    missing = std::move(top.missing);
  }
  // Each folder needs the id of the one before it, so the creates run one after another. With
  // "2025" and "Invoices" missing under A, "2025" is created under A and returns B, then
  // "Invoices" is created under B. A failure stops the loop and leaves the folders already made in
  // place.
  for (auto& name : missing) {
    // Moving current leaves it without a usable id until the assignment below.
    auto child = co_await create_subfolder(std::move(current), std::move(name));
    if (!child) co_return child;
    current = std::move(*child);
  }
  co_return current;
}

Task<std::expected<std::string, ApiError>> FolderResolver::create_private_root(std::string account_id,
                                                                               std::string name) const {
  // The conversion to JSON runs through the matching to_json overload; post_create then takes the
  // body by value, so its coroutine owns it.
  nlohmann::ordered_json body = TopLevelCreate{std::move(account_id), std::move(name), "private"};
  return post_create(transport_, std::move(body));
}

Task<std::expected<std::string, ApiError>> FolderResolver::create_subfolder(std::string parent_id,
                                                                            std::string name) const {
  nlohmann::ordered_json body = SubfolderCreate{std::move(parent_id), std::move(name)};
  return post_create(transport_, std::move(body));
}

}  // namespace tq::api
