#pragma once

// The path and query of an API request, from fixed text and identifiers. Every client builds
// its paths here, so that an identifier can only ever be one path segment or one query value:
// it is percent-encoded, and an empty one, "." or ".." (which would name another resource) is
// refused before anything is sent.
//
//   ApiPath("/documents").id(document_id, "document id").fixed("/content").build()
//
// The chat and SMS endpoints take their identifiers and query values form-urlencoded (a space
// as "+", "~" escaped); every other endpoint percent-encodes all but RFC 3986's unreserved
// characters.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"

namespace tq::api {

enum class PathEncoding { unreserved, form };

class ApiPath {
 public:
  // `fixed` is taken as written: the caller's own text, such as "/desktop/devices".
  explicit ApiPath(std::string_view fixed, PathEncoding encoding = PathEncoding::unreserved)
      : text_(fixed), encoding_(encoding) {}

  // Appends fixed text (no encoding).
  ApiPath& fixed(std::string_view more) &;
  ApiPath&& fixed(std::string_view more) && { return std::move(fixed(more)); }

  // Appends "/" and `id` as one segment. `what` names the identifier in the refusal.
  ApiPath& id(std::string_view id, std::string_view what) &;
  ApiPath&& id(std::string_view id, std::string_view what) && { return std::move(this->id(id, what)); }

  // Appends `name`=`value` to the query; `value` is encoded, not checked (a search text, a
  // number, a cursor).
  ApiPath& query(std::string_view name, std::string_view value) &;
  ApiPath&& query(std::string_view name, std::string_view value) && { return std::move(query(name, value)); }

  // Appends `name`=`id` to the query, checked like a path identifier.
  ApiPath& query_id(std::string_view name, std::string_view id, std::string_view what) &;
  ApiPath&& query_id(std::string_view name, std::string_view id, std::string_view what) && {
    return std::move(query_id(name, id, what));
  }

  // The path, or ApiError::Refused "The {what} is not valid." for the first identifier refused.
  std::expected<std::string, ApiError> build() const;

 private:
  bool accepted(std::string_view id, std::string_view what);
  std::string encoded(std::string_view text) const;

  std::string text_;
  PathEncoding encoding_;
  bool has_query_ = false;
  std::optional<std::string> refused_;  // the name of the first identifier refused
};

}  // namespace tq::api
