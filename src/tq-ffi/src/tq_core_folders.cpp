// The upload panel's folder operations: an account's folders, the folder for printed
// documents, and folder creation.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/folders.hpp"

namespace tq {

namespace {

// Passes folder requests to the core and returns futures. The tree reaches the host as a flat
// list, one entry per node in the order received, with parent_id carrying the hierarchy; nothing
// is nested or sorted here. The other two operations return a plain string and need no converter.
std::vector<FolderNodeResult> folder_node_results(std::vector<api::FolderNode> nodes) {
  std::vector<FolderNodeResult> results;
  results.reserve(nodes.size());
  // The reference is non-const so that the strings can be moved out; the vector was taken by
  // value, so emptying its nodes affects nobody else.
  for (auto& node : nodes) {
    results.push_back(FolderNodeResult{
        .id = std::move(node.id),
        .parent_id = std::move(node.parent_id),
        .name = std::move(node.name),
        .is_default_client_upload = node.is_default_client_upload,
        .sealed = node.sealed,
    });
  }
  return results;
}

}  // namespace

std::future<Result<std::vector<FolderNodeResult>>> TqCore::folder_tree(std::string account_id) {
  return detail::exported_call(
      shared_from_this(), detail::converted(core_->folders().folder_tree(std::move(account_id)), &folder_node_results));
}

std::future<Result<std::string>> TqCore::printer_folder(std::string account_id) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->folders().printer_folder(std::move(account_id))));
}

std::future<Result<std::string>> TqCore::create_folder(std::string account_id, std::optional<std::string> parent_id,
                                                       std::string name) {
  // Calls the core's create_folder_adopting; an absent parent_id is passed on as an empty optional
  // and is not replaced by a default folder.
  auto created = core_->folders().create_folder_adopting(std::move(account_id), std::move(parent_id), std::move(name));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(created)));
}

}  // namespace tq
