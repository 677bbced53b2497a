#pragma once

// An account's folders as the folders API sends them: one flat list, linked by parent ids.

#include <optional>
#include <string>
#include <vector>

#include "tq/base/json_record.hpp"

namespace tq::api {

struct FolderNode {
  std::string id;
  std::optional<std::string> parent_id;  // none: at the account's top level
  std::string name;
  bool is_default_client_upload = false;
  bool sealed = false;  // refuses uploads

  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

inline auto json_fields(std::type_identity<FolderNode>) {
  using R = FolderNode;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .optional("parentId", &R::parent_id)
      .defaulted("name", &R::name)
      .defaulted("isDefaultClientUpload", &R::is_default_client_upload)
      .defaulted("sealed", &R::sealed);
}

// Reply of GET "/documents/folders?accountId=…".
struct FolderTree {
  std::vector<FolderNode> folders;

  friend bool operator==(const FolderTree&, const FolderTree&) = default;
};

inline auto json_fields(std::type_identity<FolderTree>) {
  return base::JsonFields<FolderTree>().defaulted("folders", &FolderTree::folders);
}

}  // namespace tq::api
