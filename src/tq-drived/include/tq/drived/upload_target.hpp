#pragma once

// What a resumable upload makes of its file: a new document in a folder, or a new content
// version of an existing document; and what it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/upload_create.hpp"
#include "tq/api/documents/upload_status.hpp"

namespace tq::drived {

struct NewDocument {
  std::string folder_id;
  std::string file_name;
  std::optional<api::UploadSettings> settings;
  // The client the caller believes owns the folder; the service refuses a mismatch with 404.
  std::optional<std::string> expected_account_id;
  bool printed = false;  // sent as the channel "printer" instead of "drive"
};

struct NewVersion {
  std::string document_id;
  std::int64_t base_version = 0;  // the content version the new bytes replace
  std::string file_name;
};

using UploadTarget = std::variant<NewDocument, NewVersion>;

// The session's terminal status and the bytes the service holds for it: those just sent, or,
// for a session resumed or adopted, those recorded when it was sent.
struct SettledUpload {
  api::UploadStatus status;
  api::Uploaded uploaded;
};

}  // namespace tq::drived
