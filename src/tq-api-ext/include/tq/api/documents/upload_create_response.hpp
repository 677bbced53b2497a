#pragma once

// The reply to opening an upload session or a content version: the session's id and where
// quarantine takes the bytes.

#include <map>
#include <optional>
#include <string>

#include "tq/base/json_record.hpp"

namespace tq::api {

// A presigned form post: the form's text fields go out before the file part, in ascending
// byte order of their names.
struct PresignedPost {
  std::string url;
  std::map<std::string, std::string> fields;

  friend bool operator==(const PresignedPost&, const PresignedPost&) = default;
};

// "url" and "fields" are required; "fields" must be an object of strings.
std::expected<PresignedPost, base::JsonError> read_json_value(const nlohmann::json& value,
                                                              std::type_identity<PresignedPost>);

struct UploadCreateResponse {
  std::string upload_id;
  PresignedPost quarantine;
  std::optional<std::string> expires_at;

  friend bool operator==(const UploadCreateResponse&, const UploadCreateResponse&) = default;
};

inline auto json_fields(std::type_identity<UploadCreateResponse>) {
  using R = UploadCreateResponse;
  return base::JsonFields<R>()
      .required("uploadId", &R::upload_id)
      .required("quarantine", &R::quarantine)
      .optional("expiresAt", &R::expires_at);
}

}  // namespace tq::api
