#pragma once

// The JSON keys of an upload session's state, for the translation units that read it.

#include <type_traits>

#include "tq/api/documents/upload_status.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<UploadStatus>) {
  using R = UploadStatus;
  return base::JsonFields<R>()
      .required("uploadId", &R::upload_id)
      .required("status", &R::status)
      .optional("failureDetail", &R::failure_detail)
      .optional("documentId", &R::document_id);
}

}  // namespace tq::api
