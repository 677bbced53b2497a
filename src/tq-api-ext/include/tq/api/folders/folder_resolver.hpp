#pragma once

// Which folder of a client account an upload lands in: the account's upload folder (remembered
// per account for the core's lifetime), or the folder a firm convention path such as
// "Printed/{year}" names, creating the missing folders of that path on the way.
//
// One per core. Every member may be called from any coroutine at the same time; the cache is
// locked only for one lookup, insert or removal.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/folders/folder_cache.hpp"
#include "tq/api/folders/folder_node.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class FolderResolver {
 public:
  explicit FolderResolver(Transport transport) : transport_(std::move(transport)) {}

  // The upload folder remembered for exactly this account id; no request.
  std::optional<std::string> cached(std::string_view account_id) const { return cache_.cached(account_id); }
  // Forgets the account's upload folder, so that the next upload fetches the tree again.
  void invalidate(std::string_view account_id) const { cache_.invalidate(account_id); }

  // GET "/documents/folders?accountId=…", up to five attempts; the folders in reply order.
  Task<std::expected<std::vector<FolderNode>, ApiError>> fetch_tree(std::string account_id) const;

  // The account's upload folder, from the cache or else from its tree (then remembered).
  // ApiError::Network "account {id} has no folder" when the tree offers none.
  Task<std::expected<std::string, ApiError>> upload_folder(std::string account_id) const;

  // The folder `path_template` names once "{year}" is the current year, created where
  // missing; a path without segments names the upload folder. A 409 from a create (another
  // walk made the same folder first) walks once more.
  Task<std::expected<std::string, ApiError>> convention_folder(std::string account_id,
                                                               std::string path_template) const;

  // Walks `segments` (outermost first, not empty) down the account's tree and creates what is
  // missing; answers the deepest folder's id. Folders created before a failing create stay.
  Task<std::expected<std::string, ApiError>> walk_or_create(std::string account_id,
                                                            std::vector<std::string> segments) const;

  // POST "/documents/folders", sent once: a private folder at the account's top level.
  Task<std::expected<std::string, ApiError>> create_private_root(std::string account_id, std::string name) const;
  // POST "/documents/folders", sent once: a folder inside `parent_id`.
  Task<std::expected<std::string, ApiError>> create_subfolder(std::string parent_id, std::string name) const;

 private:
  Transport transport_;
  // A memo with its own lock: filling or clearing it leaves the resolver's meaning unchanged,
  // so the const members that every caller shares may do both.
  mutable FolderCache cache_;
};

}  // namespace tq::api
