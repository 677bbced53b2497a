#pragma once

// The reply of the duplicate check: whether the client already has this document, and where.

#include <optional>
#include <string>

#include "tq/base/json_record.hpp"

namespace tq::api {

struct DuplicateResult {
  bool exists = false;
  std::optional<std::string> name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> created_at;

  friend bool operator==(const DuplicateResult&, const DuplicateResult&) = default;
};

inline auto json_fields(std::type_identity<DuplicateResult>) {
  using R = DuplicateResult;
  return base::JsonFields<R>()
      .required("exists", &R::exists)
      .optional("name", &R::name)
      .optional("folderId", &R::folder_id)
      .optional("folderName", &R::folder_name)
      .optional("createdAt", &R::created_at);
}

}  // namespace tq::api
