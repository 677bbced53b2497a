/*
 * Wraps a JSON object as a row and reads text from it by key; a missing key, a non-string value
 * and a row that is no object all read as "".
 */
#include "tq/api/row_object.hpp"

namespace tq::api {

std::expected<RowObject, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<RowObject>) {
  if (!value.is_object()) return std::unexpected(base::JsonError{"expected an object", {}});
  return RowObject{value};
}

std::string str_at(const nlohmann::json& row, std::string_view key) {
  if (!row.is_object()) return "";
  const auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

}  // namespace tq::api
