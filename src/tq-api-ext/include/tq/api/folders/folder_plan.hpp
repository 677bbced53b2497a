#pragma once

// Which folder of an account an upload lands in: the account's upload folder, or the folder a
// convention path such as "Printed/{year}" names, of which some segments may not exist yet.
// Pure functions: the folder resolver fetches the tree and creates what the plan says.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tq/api/folders/folder_node.hpp"

namespace tq::api {

// The pieces of `path` between "/" characters, each trimmed of white space, the empty ones
// left out: " /Tax / 2024//" gives "Tax" and "2024".
std::vector<std::string> split_segments(std::string_view path);

// `path_template` with every "{year}" replaced by `year` in decimal; nothing else changes.
std::string substitute_year(std::string_view path_template, std::int32_t year);

// The current calendar year in the machine's local time zone.
std::int32_t current_convention_year();

// The first folder marked as the default client upload folder wherever it sits, else the first
// top-level folder, else none. Sealed folders count too.
std::optional<std::string> pick_upload_folder(std::span<const FolderNode> folders);

struct ConventionPlan {
  // The path exists down to `parent_id`; `missing` are to be created beneath it, in order
  // (none when the whole path exists).
  struct Existing {
    std::string parent_id;
    std::vector<std::string> missing;
    friend bool operator==(const Existing&, const Existing&) = default;
  };
  // No top-level folder matches the first segment: `name` is to be created at the top level
  // and `missing` beneath it.
  struct CreateTopLevel {
    std::string name;
    std::vector<std::string> missing;
    friend bool operator==(const CreateTopLevel&, const CreateTopLevel&) = default;
  };

  std::variant<Existing, CreateTopLevel> step;

  friend bool operator==(const ConventionPlan&, const ConventionPlan&) = default;
};

// Matches `segments` (outermost first) against an account's folders. Names compare after the
// full Unicode lower-case mapping of both sides; at each level the first match in list order
// wins. The first segment never matches the default upload folder; deeper segments match any
// child. Segments to create keep their own case. No segments: CreateTopLevel with an empty
// name and nothing missing.
ConventionPlan plan_convention(std::span<const FolderNode> folders, std::span<const std::string> segments);

}  // namespace tq::api
