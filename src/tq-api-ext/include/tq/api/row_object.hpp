#pragma once

// One row of a table query's reply ("rows"), kept untyped until its reader picks the keys it
// needs. A row that is not a JSON object fails the whole reply.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tq/base/json_reader.hpp"

namespace tq::api {

struct RowObject {
  nlohmann::json value;
};

std::expected<RowObject, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<RowObject>);

// The text at `key` of a row; "" when the row is not an object, the key is missing, or its
// value is not a string or is empty.
std::string str_at(const nlohmann::json& row, std::string_view key);

}  // namespace tq::api
