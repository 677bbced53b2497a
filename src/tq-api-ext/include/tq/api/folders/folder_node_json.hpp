#pragma once

// The JSON keys of the folders API's folder list, for the translation units that read it.

#include <type_traits>

#include "tq/api/folders/folder_node.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<FolderNode>) {
  using R = FolderNode;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .optional("parentId", &R::parent_id)
      .defaulted("name", &R::name)
      .defaulted("isDefaultClientUpload", &R::is_default_client_upload)
      .defaulted("sealed", &R::sealed);
}

inline auto json_fields(std::type_identity<FolderTree>) {
  return base::JsonFields<FolderTree>().defaulted("folders", &FolderTree::folders);
}

}  // namespace tq::api
