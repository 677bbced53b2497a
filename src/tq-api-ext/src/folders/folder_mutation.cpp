/*
 * Writes the request bodies that create folders: a top-level one names its account and access
 * level, a subfolder only its parent.
 */
#include "tq/api/folders/folder_mutation.hpp"

#include <nlohmann/json.hpp>

namespace tq::api {

void to_json(nlohmann::ordered_json& json, const TopLevelCreate& create) {
  json = nlohmann::ordered_json::object();
  json["accountId"] = create.account_id;
  json["name"] = create.name;
  json["accessLevel"] = create.access_level;
}

void to_json(nlohmann::ordered_json& json, const SubfolderCreate& create) {
  json = nlohmann::ordered_json::object();
  json["parentId"] = create.parent_id;
  json["name"] = create.name;
}

}  // namespace tq::api
