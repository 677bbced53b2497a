#pragma once

// What a settled upload session means to the caller: the new document's id, or why there is
// none.

#include <expected>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/upload_status.hpp"

namespace tq::drived {

// "promoted": its document id, or ApiError::Network "promoted session carried no document id".
// "rejected_conflict": ApiError::Conflict "upload {id}: someone else changed this document
// first{detail}". Any other status: ApiError::UploadEnded with the id, the status and the
// detail. The detail is " — " and the service's failure detail as received when that holds
// more than white space, else empty. Statuses compare exactly.
std::expected<std::string, api::ApiError> promoted_doc_id(const api::UploadStatus& status);

}  // namespace tq::drived
