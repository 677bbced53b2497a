/*
 * Reads a presigned POST from JSON in two steps: first the url with the fields kept as raw JSON,
 * then each field as text. An error from the second step is wrapped with the names leading to it,
 * so that it points at the value that failed.
 */
#include "tq/api/documents/upload_create_response_json.hpp"

namespace tq::api {

namespace {

// The form as the service sent it, before its fields are checked to be text.
struct RawPresignedPost {
  std::string url;
  nlohmann::json fields;
};

auto json_fields(std::type_identity<RawPresignedPost>) {
  using R = RawPresignedPost;
  return base::JsonFields<R>().required("url", &R::url).required("fields", &R::fields);
}

// The first value that does not read as a string fails the whole map. A bad value under "key" is
// placed inside "key" here and inside "fields" by the caller. An empty object gives an empty map.
std::expected<std::map<std::string, std::string>, base::JsonError> read_text_map(const nlohmann::json& object) {
  if (!object.is_object()) {
    return std::unexpected(base::JsonError{"expected an object, found " + std::string(object.type_name()), {}});
  }
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : object.items()) {
    auto text = base::read_json<std::string>(value);
    if (!text) return std::unexpected(std::move(text.error()).inside(name));
    map.emplace(name, std::move(*text));
  }
  return map;
}

}  // namespace

std::expected<PresignedPost, base::JsonError> read_json_value(const nlohmann::json& value,
                                                              std::type_identity<PresignedPost>) {
  auto raw = base::read_json<RawPresignedPost>(value);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto fields = read_text_map(raw->fields);
  if (!fields) return std::unexpected(std::move(fields.error()).inside("fields"));
  return PresignedPost{std::move(raw->url), std::move(*fields)};
}

}  // namespace tq::api
