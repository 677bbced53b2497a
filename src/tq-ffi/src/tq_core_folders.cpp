// The upload panel's folder operations: an account's folders, the folder for printed
// documents, and folder creation.

#include "exported_call.hpp"
#include "ffi_error_from.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

using CoreRef = std::shared_ptr<drived::Core>;

FolderNodeResult folder_node_result(api::FolderNode node) {
  return FolderNodeResult{
      .id = std::move(node.id),
      .parent_id = std::move(node.parent_id),
      .name = std::move(node.name),
      .is_default_client_upload = node.is_default_client_upload,
      .sealed = node.sealed,
  };
}

Task<Result<std::vector<FolderNodeResult>>> folder_tree_body(CoreRef core, std::string account_id) {
  auto folders = co_await core->folder_tree(std::move(account_id));
  if (!folders) co_return std::unexpected(ffi_error_from(std::move(folders.error())));
  std::vector<FolderNodeResult> results;
  results.reserve(folders->size());
  for (auto& folder : *folders) results.push_back(folder_node_result(std::move(folder)));
  co_return results;
}

Task<Result<std::string>> folder_id_of(Task<std::expected<std::string, api::ApiError>> operation) {
  auto folder = co_await std::move(operation);
  if (!folder) co_return std::unexpected(ffi_error_from(std::move(folder.error())));
  co_return std::move(*folder);
}

}  // namespace

std::future<Result<std::vector<FolderNodeResult>>> TqCore::folder_tree(std::string account_id) {
  return detail::exported_call(shared_from_this(), folder_tree_body(core_, std::move(account_id)));
}

std::future<Result<std::string>> TqCore::printer_folder(std::string account_id) {
  return detail::exported_call(shared_from_this(), folder_id_of(core_->printer_folder(std::move(account_id))));
}

std::future<Result<std::string>> TqCore::create_folder(std::string account_id, std::optional<std::string> parent_id,
                                                       std::string name) {
  return detail::exported_call(
      shared_from_this(),
      folder_id_of(core_->create_folder_adopting(std::move(account_id), std::move(parent_id), std::move(name))));
}

}  // namespace tq
