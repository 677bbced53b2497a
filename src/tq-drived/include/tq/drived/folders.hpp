#pragma once

// An account's folders for the upload panel, the folder printed documents go to, and folder
// creation that settles a lost race on the same folder rather than failing it. Every service
// call passes the guard.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/folders/folder_node.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class GuardGateway;

class Folders {
 public:
  explicit Folders(GuardGateway& gateway) : gateway_(gateway) {}

  Task<std::expected<std::vector<api::FolderNode>, api::ApiError>> folder_tree(std::string account_id);
  Task<std::expected<std::string, api::ApiError>> printer_folder(std::string account_id);
  // Creates the folder; when the service answers that it exists (409), adopts the same-named
  // sibling, letter case ignored.
  Task<std::expected<std::string, api::ApiError>> create_folder_adopting(std::string account_id,
                                                                        std::optional<std::string> parent_id,
                                                                        std::string name);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived
