#pragma once

// The protocol of an upload: open a session, post the bytes into quarantine through the
// presigned form, complete the session and read its status until the scan has decided. Also
// the plain folder create of the upload panel. Keeps no state between calls and knows nothing
// of the local store; callers build one for each operation and drop it with it.
//
// Session, status, completion and folder requests go through the Transport's send loop with
// the bearer token and the device header; the quarantine post goes out on the plain client,
// which carries neither. Upload and document ids go into paths as one percent-encoded segment;
// an empty id, "." or ".." is refused (ApiError::Refused) before anything is sent.
//
// Every operation answers a task that holds copies of what it needs: the client may be dropped
// before the task is awaited. Tasks run on the runtime; file work goes to its blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tq/api/api_client.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/documents/duplicate_result.hpp"
#include "tq/api/documents/expected_content.hpp"
#include "tq/api/documents/identify_request.hpp"
#include "tq/api/documents/identify_response.hpp"
#include "tq/api/documents/mutation_id.hpp"
#include "tq/api/documents/poll_budget.hpp"
#include "tq/api/documents/poll_outcome.hpp"
#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/thumbnail.hpp"
#include "tq/api/documents/upload_create.hpp"
#include "tq/api/documents/upload_create_response.hpp"
#include "tq/api/documents/upload_status.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/http/client.hpp"

namespace tq::api {

class DocumentsClient {
 public:
  static constexpr std::chrono::milliseconds kQuarantineRetryDelay{1'000};

  // `quarantine_retry_delay` is the base delay between quarantine attempts (n times it after
  // the n-th failure); tests shorten it.
  explicit DocumentsClient(const ApiClient& api,
                           std::chrono::milliseconds quarantine_retry_delay = kQuarantineRetryDelay);

  // POST "/documents/uploads", up to five attempts.
  Task<std::expected<UploadCreateResponse, ApiError>> create_session(UploadCreate create) const;
  // POST "/documents/{document_id}/content-versions" with If-Match: "<base_version>" (the
  // number in double quotes; like every header, never logged), up to five attempts. A refused
  // version is ApiError::Http with the service's status and body.
  Task<std::expected<UploadCreateResponse, ApiError>> create_replace_session(std::string document_id,
                                                                             std::int64_t base_version,
                                                                             ContentVersionCreate create) const;
  // GET "/documents/uploads/{upload_id}", up to five attempts. 404 and 410 come back as
  // ApiError::Http like any other refusal.
  Task<std::expected<UploadStatus, ApiError>> session_status(std::string upload_id) const;
  // POST "/documents/uploads/{upload_id}/complete", sent once.
  Task<std::expected<UploadStatus, ApiError>> complete(std::string upload_id) const;

  // Posts the file at `source` into quarantine: at most three attempts, retrying network and
  // file failures, 429 and 5xx after a WARN and a pause of n times the retry delay, each
  // attempt reading the file afresh. Answers the digest and size of exactly the bytes the
  // successful attempt sent (the file's length when that attempt opened it); the file is
  // streamed in chunks and never held whole.
  Task<std::expected<Uploaded, ApiError>> submit_to_quarantine(PresignedPost target,
                                                               std::filesystem::path source) const;

  // Reads the session's status until it is terminal or `budget` is spent; the first read
  // happens at once. The first failing read ends the poll with its error.
  Task<std::expected<PollOutcome, ApiError>> poll_until_terminal(std::string upload_id, PollBudget budget) const;

  // One whole upload of a new document into `folder_id`: session, quarantine, completion, and
  // polling within PollBudget::from_env(); out of budget is ApiError::ScanPending. The file
  // name is `file_name`, else the path's last component; ApiError::Io "upload source has no
  // file name" before any request when neither gives one.
  Task<std::expected<UploadStatus, ApiError>> upload_new_named(std::string folder_id, std::filesystem::path source,
                                                               std::optional<std::string> file_name,
                                                               std::string channel) const;

  // POST "/documents/folders", sent once: `name` inside `parent_id`, or a private folder at
  // the account's top level when there is no parent.
  Task<std::expected<MutationId, ApiError>> create_folder(std::string account_id, std::optional<std::string> parent_id,
                                                          std::string name) const;

  // The Drive's edits of one item, each up to five attempts. A 2xx body that does not read as
  // the record is ApiError::Network; any other final status is ApiError::Http.
  //
  // PATCH "/documents/folders/{id}" and "/documents/{id}" with {"name"}. A document's answer
  // may carry the name the service settled on.
  Task<std::expected<MutationId, ApiError>> rename_folder(std::string folder_id, std::string name) const;
  Task<std::expected<RenameOut, ApiError>> rename_document(std::string document_id, std::string name) const;
  // POST "/documents/folders/{id}/move" with {"parentId"}, "/documents/{id}/move" with
  // {"folderId"}.
  Task<std::expected<MutationId, ApiError>> move_folder(std::string folder_id, std::string parent_id) const;
  Task<std::expected<MutationId, ApiError>> move_document(std::string document_id, std::string folder_id) const;
  // DELETE "/documents/folders/{id}" and "/documents/{id}"; the answer's body is not read.
  Task<std::expected<void, ApiError>> delete_folder(std::string folder_id) const;
  Task<std::expected<void, ApiError>> delete_document(std::string document_id) const;

  // GET "/documents/{id}/content", up to five attempts (a body that breaks off is asked for
  // again; one that arrives below TransportSettings::download_low_speed is not), streamed into a
  // new partial file beside `destination` (its folder created when missing) and hashed as it
  // arrives; the file is never read back. Only a 200 is taken, and with a known size its
  // Content-Length must equal it and no byte past it is written. Checked by verify_download
  // (the reply's Content-Length, else the known size, as the declared length), then renamed to
  // `destination`, which is answered. On every failure the partial file is removed and the
  // failure logged at WARN with the document id before the error is answered: a digest
  // mismatch is ApiError::Integrity, a wrong status or length or a body cut short
  // ApiError::Network, a file that cannot be written ApiError::Io.
  Task<std::expected<std::filesystem::path, ApiError>> download_to_file(std::string document_id,
                                                                        std::filesystem::path destination,
                                                                        ExpectedContent expected) const;

  // POST "/documents/identify" on the long client, sent exactly once: the service runs models
  // over every file, so neither a failed connection nor a 429 or 5xx reply is repeated. Nothing
  // of the request is logged.
  Task<std::expected<IdentifyResponse, ApiError>> identify(IdentifyRequest request) const;
  // GET "/documents/duplicate?accountId=..&sha256=..", up to five attempts; both values go out
  // form-urlencoded as given, unchecked.
  Task<std::expected<DuplicateResult, ApiError>> duplicate(std::string account_id, std::string sha256_hex) const;

  // GET "/documents/{id}/preview?kind=thumb" with Cache-Control "no-store", up to five
  // attempts. 202 is Rendering. Unavailable: a final 4xx other than 401, 429 and the unknown
  // device; another 2xx than 200; a 200 whose Content-Type is no "image/" type, whose body is
  // empty, or declared or found longer than kThumbnailMaxBytes (reading stops there). A body
  // cut short is ApiError::Network.
  Task<std::expected<Thumbnail, ApiError>> thumbnail(std::string document_id) const;

 private:
  Transport transport_;
  std::shared_ptr<const base::http::Client> plain_;
  std::chrono::milliseconds quarantine_retry_delay_;
};

}  // namespace tq::api
