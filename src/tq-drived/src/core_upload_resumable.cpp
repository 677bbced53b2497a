// The resumable upload: a retry of the same logical upload (the same key) adopts or resumes
// the session it recorded once quarantine had its bytes, so that completing a second session
// can never turn one file into two documents.

#include <optional>
#include <string>
#include <variant>

#include "tq/api/documents/source_length.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/core_log.hpp"

namespace tq::drived {

namespace {

namespace fs = std::filesystem;
using api::ApiError;
using api::UploadStatus;
using Answer = std::expected<SettledUpload, ApiError>;

// Not terminal, but the session never received its bytes: there is nothing to resume.
constexpr std::string_view kAwaitingUpload = "awaiting_upload";

api::Uploaded recorded_bytes(const syncstate::UploadSessionRow& row) {
  return api::Uploaded{row.sha256, static_cast<std::uint64_t>(row.size)};
}

// The service no longer knows the session: it was never there, or it has been cleared away.
std::optional<std::uint16_t> gone_status(const ApiError& error) {
  const auto status = error.http_status();
  if (status == 404 || status == 410) return status;
  return std::nullopt;
}

// One call of Core::upload_resumable. Lives in the caller's coroutine frame. Results of awaited
// calls are named before they are handed on: g++ 12 mishandles temporaries that live across a
// co_await.
class ResumableUpload {
 public:
  ResumableUpload(Core& core, std::string key, fs::path source, api::PollBudget budget)
      : core_(core), key_(std::move(key)), source_(std::move(source)), documents_(core.documents()), budget_(budget) {}

  Task<Answer> run(UploadTarget target) {
    if (auto row = core_.remembered_upload(key_)) {
      if (auto answer = co_await adopt(*row)) co_return std::move(*answer);
    }
    co_return co_await upload_fresh(std::move(target));
  }

 private:
  // The answer of the recorded session, or none when a fresh session is to be opened.
  Task<std::optional<Answer>> adopt(const syncstate::UploadSessionRow& row) {
    if (co_await opened_for_another_size(row)) {
      core_.forget_upload(key_);
      co_return std::nullopt;
    }
    auto read = co_await documents_.session_status(row.upload_id);
    auto status = co_await core_.guard(std::move(read));
    if (!status) {
      const auto gone = gone_status(status.error());
      if (!gone) co_return std::unexpected(std::move(status.error()));
      core_log().warn("recorded upload session is gone \u2014 opening a fresh one",
                      {{"item", key_}, {"upload", row.upload_id}, {"status", std::to_string(*gone)}});
      core_.forget_upload(key_);
      co_return std::nullopt;
    }
    if (status->is_terminal()) {
      core_.settle_upload(key_, *status);
      core_log().info("resumed upload session settled",
                      {{"item", key_}, {"upload", row.upload_id}, {"status", status->status}});
      co_return SettledUpload{std::move(*status), recorded_bytes(row)};
    }
    if (status->status == kAwaitingUpload) {
      core_log().info("recorded session never received the bytes \u2014 opening a fresh one",
                      {{"item", key_}, {"upload", row.upload_id}});
      core_.forget_upload(key_);
      co_return std::nullopt;
    }
    core_log().info("resuming the in-flight upload session instead of re-uploading",
                    {{"item", key_}, {"upload", row.upload_id}});
    auto settled = co_await poll_and_settle(row.upload_id);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    co_return SettledUpload{std::move(*settled), recorded_bytes(row)};
  }

  // A row that knows its declared size, over a source whose length now differs: the file
  // changed after the session was opened, so the bytes the service holds are not this file's.
  // A source that cannot be examined is not held against the row.
  Task<bool> opened_for_another_size(const syncstate::UploadSessionRow& row) {
    if (!row.declared_size) co_return false;
    auto length = co_await api::source_length(source_);
    if (!length || static_cast<std::int64_t>(*length) == *row.declared_size) co_return false;
    core_log().warn(
        "the recorded session was opened for a different source size \u2014 not adopting it; opening a fresh one",
        {{"item", key_},
         {"upload", row.upload_id},
         {"recorded", std::to_string(*row.declared_size)},
         {"actual", std::to_string(*length)}});
    co_return true;
  }

  Task<Answer> upload_fresh(UploadTarget target) {
    auto length = co_await api::source_length(source_);
    if (!length) co_return std::unexpected(std::move(length.error()));
    co_await core_.transfer()->acquire_budget(*length);
    auto opened = co_await open_session(std::move(target), *length);
    auto session = co_await core_.guard(std::move(opened));
    if (!session) co_return std::unexpected(std::move(session.error()));
    auto posted = co_await documents_.submit_to_quarantine(session->quarantine, source_);
    auto uploaded = co_await core_.guard(std::move(posted));
    if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
    // From here on a retry must find this session rather than send the file again.
    core_.remember_upload(key_, session->upload_id, *uploaded, *length);
    auto answered = co_await documents_.complete(session->upload_id);
    auto completed = co_await core_.guard(std::move(answered));
    if (!completed) co_return std::unexpected(std::move(completed.error()));
    if (completed->is_terminal()) {
      core_.settle_upload(key_, *completed);
      co_return SettledUpload{std::move(*completed), std::move(*uploaded)};
    }
    auto settled = co_await poll_and_settle(session->upload_id);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    co_return SettledUpload{std::move(*settled), std::move(*uploaded)};
  }

  Task<std::expected<api::UploadCreateResponse, ApiError>> open_session(UploadTarget target, std::uint64_t length) {
    const auto declared = static_cast<std::int64_t>(length);
    if (auto* version = std::get_if<NewVersion>(&target)) {
      api::ContentVersionCreate create{std::move(version->file_name), declared};
      co_return co_await documents_.create_replace_session(std::move(version->document_id), version->base_version,
                                                           std::move(create));
    }
    auto& document = std::get<NewDocument>(target);
    api::UploadCreate create{
        .folder_id = std::move(document.folder_id),
        .file_name = std::move(document.file_name),
        .declared_size = declared,
        .channel = document.printed ? "printer" : "drive",
        .settings = std::move(document.settings),
        .expected_account_id = std::move(document.expected_account_id),
    };
    co_return co_await documents_.create_session(std::move(create));
  }

  // Waits for the scan within the core's budget. Settled: the row is settled. Out of budget
  // or failed: the row stays, so that the next call resumes this same session.
  Task<std::expected<UploadStatus, ApiError>> poll_and_settle(std::string upload_id) {
    auto polled = co_await documents_.poll_until_terminal(std::move(upload_id), budget_);
    auto outcome = co_await core_.guard(std::move(polled));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (outcome->settled()) core_.settle_upload(key_, outcome->status());
    co_return std::move(*outcome).require_settled();
  }

  Core& core_;
  const std::string key_;
  const fs::path source_;
  const api::DocumentsClient documents_;
  const api::PollBudget budget_;
};

}  // namespace

Task<std::expected<SettledUpload, ApiError>> Core::upload_resumable(std::string key, fs::path source,
                                                                    UploadTarget target) {
  ResumableUpload upload(*this, std::move(key), std::move(source), settings_.poll_budget);
  co_return co_await upload.run(std::move(target));
}

}  // namespace tq::drived
