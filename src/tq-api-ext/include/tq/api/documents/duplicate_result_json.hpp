#pragma once

// The JSON keys of the duplicate check's reply, for the translation units that read it.

#include <type_traits>

#include "tq/api/documents/duplicate_result.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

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
