#pragma once

// The JSON keys of the upload session's opening reply, for the translation units that read it.

#include <expected>
#include <type_traits>

#include "tq/api/documents/upload_create_response.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

// "url" and "fields" are required; "fields" must be an object of strings.
std::expected<PresignedPost, base::JsonError> read_json_value(const nlohmann::json& value,
                                                              std::type_identity<PresignedPost>);

// A presigned form may repeat a field; the last value is the one the storage service reads.
inline base::JsonLeniency json_leniency(std::type_identity<UploadCreateResponse>) {
  return {{"quarantine.fields"}};
}

inline auto json_fields(std::type_identity<UploadCreateResponse>) {
  using R = UploadCreateResponse;
  return base::JsonFields<R>()
      .required("uploadId", &R::upload_id)
      .required("quarantine", &R::quarantine)
      .optional("expiresAt", &R::expires_at);
}

}  // namespace tq::api
