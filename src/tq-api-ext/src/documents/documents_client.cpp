// The upload session requests and the whole upload of a new document. Each public member hands
// back a task that owns copies of what it needs, so the client may go away before it runs.

#include "tq/api/documents/documents_client.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/documents/source_length.hpp"
#include "tq/api/documents/upload_create_response_json.hpp"
#include "tq/api/documents/upload_file_name.hpp"
#include "tq/api/documents/upload_status_json.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using Clock = std::chrono::steady_clock;

// Shared by the status and completion requests, so both refuse a bad upload id before anything is
// sent.
std::expected<std::string, ApiError> upload_path(const std::string& upload_id) {
  return ApiPath("/documents/uploads").id(upload_id, "upload id").build();
}

// Opens an upload session for a new version of an existing document. The base version goes into
// If-Match as a quoted entity tag, as HTTP requires: 7 is sent as "7" with its quotes. The
// condition lets the service refuse when the document is no longer at that version.
Task<std::expected<UploadCreateResponse, ApiError>> open_version(Transport transport, std::string document_id,
                                                                 std::int64_t base_version,
                                                                 ContentVersionCreate create) {
  auto path = ApiPath("/documents").id(document_id, "document id").fixed("/content-versions").build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  // Our logs never carry headers, so the version stays out of them like every other value.
  const Transport::RequestFactory request = [transport, path = std::move(*path),
                                             if_match = "\"" + std::to_string(base_version) + "\"",
                                             body = nlohmann::ordered_json(create)] {
    // Header and body are copied from the captures, so each attempt carries the same condition and
    // content.
    return transport.request(http::Method::post, path).header("If-Match", if_match).json(body);
  };
  co_return co_await transport.send_json<UploadCreateResponse>(request);
}

Task<std::expected<UploadStatus, ApiError>> read_status(Transport transport, std::string upload_id) {
  auto path = upload_path(upload_id);
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory request = [transport, path = std::move(*path)] {
    return transport.request(http::Method::get, path);
  };
  co_return co_await transport.send_json<UploadStatus>(request);
}

Task<std::expected<UploadStatus, ApiError>> complete_once(Transport transport, std::string upload_id) {
  auto path = upload_path(upload_id);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The suffix is fixed text, added after the id has been checked and built into the path.
  const Transport::RequestFactory request = [transport, path = std::move(*path) + "/complete"] {
    return transport.request(http::Method::post, path);
  };
  // Completion is sent through send_json_once(), unlike the other session requests, which use
  // send_json().
  co_return co_await transport.send_json_once<UploadStatus>(request);
}

// now + `budget`, or the clock's last instant when that lies beyond it.
Clock::time_point deadline_after(std::chrono::milliseconds budget) {
  const auto now = Clock::now();
  // The room left is worked out by subtraction, because adding a huge budget to `now` first would
  // overflow the clock's count before it could be compared.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return budget >= room ? Clock::time_point::max() : now + budget;
}

// Asks for the status until it is terminal or the budget is spent. With a first wait of 1 s, a
// longest wait of 4 s and a total of 10 s, and leaving aside the time of the requests, it asks at
// 0, 1, 3, 7 and 10 s.
Task<std::expected<PollOutcome, ApiError>> poll(DocumentsClient client, std::string upload_id, PollBudget budget) {
  const auto deadline = deadline_after(budget.total);
  auto interval = budget.first_wait;
  for (;;) {
    // The status is asked for before any wait, so a settled session returns at once and even a
    // zero budget gets one answer.
    auto status = co_await client.session_status(upload_id);
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (status->is_terminal()) co_return PollOutcome::Settled{std::move(*status)};
    const auto now = Clock::now();
    // Running out of budget is an outcome, not an error, and carries the last status seen. The
    // check follows the request, so the final, shortened wait is still followed by one more look.
    if (now >= deadline) co_return PollOutcome::OutOfBudget{std::move(*status)};
    // Trimmed to the time left: in the example the last wait is 3 s, not 4 s.
    co_await base::sleep_for(std::min<Clock::duration>(interval, deadline - now));
    // The cap applies from the second wait on; a first wait longer than the longest is used once
    // as given.
    interval = std::min(2 * interval, budget.longest_wait);
  }
}

// Runs a whole upload in order: name, length, session, bytes, completion, then polling if needed.
// The name and length come first so that a problem with the local file ends the upload before a
// session is opened. A failing step returns its error and the later ones do not run.
Task<std::expected<UploadStatus, ApiError>> upload_new(DocumentsClient client, std::string folder_id,
                                                       std::filesystem::path source,
                                                       std::optional<std::string> file_name, std::string channel) {
  // A name given by the caller wins; the source path is consulted only without one.
  if (!file_name) file_name = upload_file_name(source);
  if (!file_name) co_return std::unexpected(ApiError::io("upload source has no file name"));
  const auto length = co_await source_length(source);
  if (!length) co_return std::unexpected(length.error());

  UploadCreate create;
  create.folder_id = std::move(folder_id);
  create.file_name = std::move(*file_name);
  create.declared_size = static_cast<std::int64_t>(*length);
  create.channel = std::move(channel);
  auto session = co_await client.create_session(std::move(create));
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Only the quarantine part is moved out of the session; upload_id stays usable for the calls
  // below.
  auto sent = co_await client.submit_to_quarantine(std::move(session->quarantine), source);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto completed = co_await client.complete(session->upload_id);
  // One return serves two cases: an error, and a status that is already terminal and needs no
  // polling. A terminal status is returned as a value, whatever the session settled on.
  if (!completed || completed->is_terminal()) co_return std::move(completed);

  auto outcome = co_await client.poll_until_terminal(session->upload_id, PollBudget::from_env());
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  // Polling can end without a terminal status, so the outcome still has to pass require_settled()
  // before it becomes this task's result.
  co_return std::move(*outcome).require_settled();
}

}  // namespace

// plain_ is made from transport_. Members are initialized in the order of their declaration, so
// transport_ has to be declared before plain_.
DocumentsClient::DocumentsClient(const ApiClient& api, std::chrono::milliseconds quarantine_retry_delay)
    : transport_(api.transport()), plain_(transport_.plain_client()), quarantine_retry_delay_(quarantine_retry_delay) {}

Task<std::expected<UploadCreateResponse, ApiError>> DocumentsClient::create_session(UploadCreate create) const {
  // The JSON is made when the method is called, not when the task runs, and `create` is not needed
  // after that.
  return transport_.send_json<UploadCreateResponse>(
      [transport = transport_, body = nlohmann::ordered_json(create)] {
        return transport.request(http::Method::post, "/documents/uploads").json(body);
      });
}

Task<std::expected<UploadCreateResponse, ApiError>> DocumentsClient::create_replace_session(
    std::string document_id, std::int64_t base_version, ContentVersionCreate create) const {
  return open_version(transport_, std::move(document_id), base_version, std::move(create));
}

Task<std::expected<UploadStatus, ApiError>> DocumentsClient::session_status(std::string upload_id) const {
  return read_status(transport_, std::move(upload_id));
}

Task<std::expected<UploadStatus, ApiError>> DocumentsClient::complete(std::string upload_id) const {
  return complete_once(transport_, std::move(upload_id));
}

Task<std::expected<PollOutcome, ApiError>> DocumentsClient::poll_until_terminal(std::string upload_id,
                                                                               PollBudget budget) const {
  // poll() takes the client by value, so this copies it into the task.
  return poll(*this, std::move(upload_id), budget);
}

// Without a file name the last say is upload_file_name()'s, and a source that yields none ends in
// an error before any request.
Task<std::expected<UploadStatus, ApiError>> DocumentsClient::upload_new_named(std::string folder_id,
                                                                             std::filesystem::path source,
                                                                             std::optional<std::string> file_name,
                                                                             std::string channel) const {
  return upload_new(*this, std::move(folder_id), std::move(source), std::move(file_name), std::move(channel));
}

}  // namespace tq::api
