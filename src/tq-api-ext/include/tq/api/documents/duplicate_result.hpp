#pragma once

// The reply of the duplicate check: whether the client already has this document, and where.

#include <optional>
#include <string>

namespace tq::api {

struct DuplicateResult {
  bool exists = false;
  std::optional<std::string> name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> created_at;

  friend bool operator==(const DuplicateResult&, const DuplicateResult&) = default;
};

}  // namespace tq::api
