/*
 * Turns an upload's status into its document id or a typed error, deciding by the status text and
 * testing promotion first. Both kinds of rejection end with the same optional detail.
 */
#include "uploads/promoted_doc_id.hpp"

#include "tq/base/unicode_text.hpp"

namespace tq::drived {

namespace {

std::string failure_detail_suffix(const api::UploadStatus& status) {
  if (!status.failure_detail || base::is_blank(*status.failure_detail)) return {};
  return " \u2014 " + *status.failure_detail;
}

}  // namespace

std::expected<std::string, api::ApiError> promoted_doc_id(const api::UploadStatus& status) {
  if (status.status == "promoted") {
    if (status.document_id) return *status.document_id;
    return std::unexpected(api::ApiError::network("promoted session carried no document id"));
  }
  auto detail = failure_detail_suffix(status);
  if (status.status == "rejected_conflict") {
    return std::unexpected(api::ApiError::conflict("upload " + status.upload_id +
                                                   ": someone else changed this document first" + detail));
  }
  // No list of final statuses is checked: even "awaiting_upload" would be reported as ended, so
  // callers pass settled sessions.
  return std::unexpected(api::ApiError::upload_ended(status.upload_id, status.status, std::move(detail)));
}

}  // namespace tq::drived
