#include "tq/base/json_writer.hpp"

namespace tq::base {

namespace {

// nlohmann throws on invalid UTF-8 by default; a body is better sent with a replacement
// character than not at all.
template <class Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string to_compact_json(const nlohmann::json& value) { return compact(value); }

std::string to_compact_json(const nlohmann::ordered_json& value) { return compact(value); }

}  // namespace tq::base
