#pragma once

// The JSON keys of the mutation replies, for the translation units that read them.

#include <type_traits>

#include "tq/api/documents/mutation_id.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<MutationId>) {
  return base::JsonFields<MutationId>().required("id", &MutationId::id);
}

inline auto json_fields(std::type_identity<RenameOut>) {
  using R = RenameOut;
  return base::JsonFields<R>().required("id", &R::id).optional("name", &R::name);
}

}  // namespace tq::api
