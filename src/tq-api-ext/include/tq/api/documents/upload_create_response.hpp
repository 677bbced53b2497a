#pragma once

// The reply to opening an upload session or a content version: the session's id and where
// quarantine takes the bytes.

#include <map>
#include <optional>
#include <string>

namespace tq::api {

// A presigned form post: the form's text fields go out before the file part, in ascending
// byte order of their names.
struct PresignedPost {
  std::string url;
  std::map<std::string, std::string> fields;

  friend bool operator==(const PresignedPost&, const PresignedPost&) = default;
};

struct UploadCreateResponse {
  std::string upload_id;
  PresignedPost quarantine;
  std::optional<std::string> expires_at;

  friend bool operator==(const UploadCreateResponse&, const UploadCreateResponse&) = default;
};

}  // namespace tq::api
