/*
 * Assembles a request path from fixed text, encoded ids and query pairs. A bad id does not
 * interrupt the chain: it is noted, later calls go on appending, and build answers with the
 * refusal in place of the text.
 */
#include "tq/api/api_path.hpp"

#include "tq/base/encoding.hpp"

namespace tq::api {

// Dots pass through URL encoding unchanged, so "." or ".." would be read as a path step. The first
// refusal is the one kept.
bool ApiPath::accepted(std::string_view id, std::string_view what) {
  if (!id.empty() && id != "." && id != "..") return true;
  if (!refused_) refused_ = std::string(what);
  return false;
}

std::string ApiPath::encoded(std::string_view text) const {
  return encoding_ == PathEncoding::form ? base::form_urlencode_value(text) : base::encode_path_segment(text);
}

ApiPath& ApiPath::fixed(std::string_view more) & {
  text_ += more;
  return *this;
}

ApiPath& ApiPath::id(std::string_view id, std::string_view what) & {
  if (!accepted(id, what)) return *this;
  text_ += '/';
  text_ += encoded(id);
  return *this;
}

ApiPath& ApiPath::query(std::string_view name, std::string_view value) & {
  text_ += has_query_ ? '&' : '?';
  has_query_ = true;
  text_ += name;
  text_ += '=';
  text_ += encoded(value);
  return *this;
}

ApiPath& ApiPath::query_id(std::string_view name, std::string_view id, std::string_view what) & {
  if (!accepted(id, what)) return *this;
  return query(name, id);
}

std::expected<std::string, ApiError> ApiPath::build() const {
  if (refused_) return std::unexpected(ApiError::refused("The " + *refused_ + " is not valid."));
  return text_;
}

}  // namespace tq::api
