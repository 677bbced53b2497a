#pragma once

// Writing request bodies: compact JSON (no white space) in UTF-8. A nlohmann::json object
// writes its keys in ascending byte order; a nlohmann::ordered_json object in the order they
// were added, for records whose keys go in declared order.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tq::base {

// Text that is not valid UTF-8 is written with U+FFFD in place of each invalid sequence.
std::string to_compact_json(const nlohmann::json& value);
std::string to_compact_json(const nlohmann::ordered_json& value);

// Adds `key` to `object` only when `value` is present: an absent value is left out, never
// written as null.
template <class JsonObject, class T>
void put_if_present(JsonObject& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

}  // namespace tq::base
