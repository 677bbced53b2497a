#pragma once

// An account's folders as the folders API sends them: one flat list, linked by parent ids.

#include <optional>
#include <string>
#include <vector>

namespace tq::api {

struct FolderNode {
  std::string id;
  std::optional<std::string> parent_id;  // none: at the account's top level
  std::string name;
  bool is_default_client_upload = false;
  bool sealed = false;  // refuses uploads

  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

// Reply of GET "/documents/folders?accountId=…".
struct FolderTree {
  std::vector<FolderNode> folders;

  friend bool operator==(const FolderTree&, const FolderTree&) = default;
};

}  // namespace tq::api
