#pragma once

// The state of an upload session as the service reports it, in the reply of completing the
// session and of asking for its status.

#include <optional>
#include <string>

namespace tq::api {

struct UploadStatus {
  std::string upload_id;
  // "awaiting_upload", "scanning", the terminal texts below, or any text the service adds;
  // kept as received and compared exactly.
  std::string status;
  std::optional<std::string> failure_detail;
  std::optional<std::string> document_id;

  // True exactly for "expired", "promoted", "rejected_type", "rejected_size",
  // "rejected_infected" and "rejected_conflict": the session will not change any more.
  bool is_terminal() const;

  friend bool operator==(const UploadStatus&, const UploadStatus&) = default;
};

}  // namespace tq::api
