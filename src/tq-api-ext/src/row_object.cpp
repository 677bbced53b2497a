#include "tq/api/row_object.hpp"

namespace tq::api {

std::expected<RowObject, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<RowObject>) {
  if (!value.is_object()) return std::unexpected(base::JsonError{"expected an object", {}});
  return RowObject{value};
}

}  // namespace tq::api
