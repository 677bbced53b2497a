#pragma once

// The JSON key of the folder creation's reply, for the translation units that read it.

#include <type_traits>

#include "tq/api/folders/folder_mutation.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<FolderMutation>) {
  return base::JsonFields<FolderMutation>().required("id", &FolderMutation::id);
}

}  // namespace tq::api
