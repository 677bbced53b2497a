#pragma once

// Replies of the document and folder mutations: the mutated object's id, and for a rename the
// name the service settled on.

#include <optional>
#include <string>

namespace tq::api {

struct MutationId {
  std::string id;

  friend bool operator==(const MutationId&, const MutationId&) = default;
};

struct RenameOut {
  std::string id;
  std::optional<std::string> name;

  friend bool operator==(const RenameOut&, const RenameOut&) = default;
};

}  // namespace tq::api
