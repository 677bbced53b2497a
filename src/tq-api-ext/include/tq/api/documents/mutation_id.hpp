#pragma once

// Replies of the document and folder mutations: the mutated object's id, and for a rename the
// name the service settled on.

#include <optional>
#include <string>

#include "tq/base/json_record.hpp"

namespace tq::api {

struct MutationId {
  std::string id;

  friend bool operator==(const MutationId&, const MutationId&) = default;
};

inline auto json_fields(std::type_identity<MutationId>) {
  return base::JsonFields<MutationId>().required("id", &MutationId::id);
}

struct RenameOut {
  std::string id;
  std::optional<std::string> name;

  friend bool operator==(const RenameOut&, const RenameOut&) = default;
};

inline auto json_fields(std::type_identity<RenameOut>) {
  using R = RenameOut;
  return base::JsonFields<R>().required("id", &R::id).optional("name", &R::name);
}

}  // namespace tq::api
