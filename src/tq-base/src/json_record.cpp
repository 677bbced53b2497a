#include "tq/base/json_record.hpp"

namespace tq::base::detail {

namespace {

// Numbers are shown with their value, since a range or fraction is usually the fault; other
// values only by their type, so that a failed read never copies reply text into a log.
std::string describe(const nlohmann::json& value) {
  if (value.is_number()) return "the number " + value.dump();
  return value.type_name();
}

}  // namespace

JsonError wrong_type(const nlohmann::json& value, std::string_view expected) {
  return {"expected " + std::string(expected) + ", found " + describe(value), {}};
}

JsonError out_of_range(const nlohmann::json& value, std::string_view min, std::string_view max) {
  return {describe(value) + " is outside " + std::string(min) + ".." + std::string(max), {}};
}

JsonError missing_value() { return {"required value is missing", {}}; }

JsonError too_many_elements(std::size_t given, std::size_t declared) {
  return {"an array of " + std::to_string(given) + " values for a record of " +
              std::to_string(declared) + " keys",
          {}};
}

JsonError given_under_both(std::string_view key, std::string_view alias) {
  return {"the value is given under both " + std::string(key) + " and " + std::string(alias), {}};
}

}  // namespace tq::base::detail
