#pragma once

// The record reader's entry point, declared without nlohmann/json: for headers whose templates
// decode a reply but do not depend on JSON themselves. The translation unit that instantiates
// such a template includes the decoded type's JSON fields, or tq/base/json_record.hpp for
// plain values, so that the definition is there.

#include <expected>
#include <string_view>

namespace tq::base {

struct JsonError;

template <class T>
std::expected<T, JsonError> decode_json(std::string_view text);

}  // namespace tq::base
