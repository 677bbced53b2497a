#pragma once

// Creating a folder: the bodies of POST "/documents/folders", written with their keys in
// declared order (`nlohmann::ordered_json body = create;`), and the id it answers.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tq::api {

// A folder at the account's top level.
struct TopLevelCreate {
  std::string account_id;
  std::string name;
  std::string access_level;  // the resolver sends "private"

  friend bool operator==(const TopLevelCreate&, const TopLevelCreate&) = default;
};

// A folder inside another.
struct SubfolderCreate {
  std::string parent_id;
  std::string name;

  friend bool operator==(const SubfolderCreate&, const SubfolderCreate&) = default;
};

void to_json(nlohmann::ordered_json& json, const TopLevelCreate& create);
void to_json(nlohmann::ordered_json& json, const SubfolderCreate& create);

struct FolderMutation {
  std::string id;

  friend bool operator==(const FolderMutation&, const FolderMutation&) = default;
};

}  // namespace tq::api
