#pragma once

// The two questions the upload panel asks before it files a row: which clients a document
// could belong to (with a suggested name), and whether the client already holds a document
// with exactly these bytes. Nothing is kept: every call asks the service again.

#include <expected>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/duplicate_result.hpp"
#include "tq/api/documents/identify_request.hpp"
#include "tq/api/documents/identify_response.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class GuardGateway;

class DocumentChecks {
 public:
  explicit DocumentChecks(GuardGateway& gateway) : gateway_(gateway) {}

  // The service's answers in its own order, neither matched to the files' keys nor completed.
  // A file whose account id is empty is sent without one. Sent once, never repeated (each
  // identification costs model runs on the service); the number of files and the length of
  // their texts are the caller's affair. Logs nothing of the files. Passes the guard.
  Task<std::expected<std::vector<api::IdentifyResult>, api::ApiError>> identify_documents(
      std::vector<api::IdentifyFile> files);

  // Whether the client holds a document with the SHA-256 `sha256_hex` (sent as given), and
  // where. Passes the guard.
  Task<std::expected<api::DuplicateResult, api::ApiError>> duplicate_document(std::string account_id,
                                                                             std::string sha256_hex);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived
