#pragma once

// One row of a table query's reply ("rows"), kept untyped until its reader picks the keys it
// needs. A row that is not a JSON object fails the whole reply.

#include <expected>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tq/base/json_reader.hpp"

namespace tq::api {

struct RowObject {
  nlohmann::json value;
};

std::expected<RowObject, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<RowObject>);

}  // namespace tq::api
