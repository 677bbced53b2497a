// The resumable upload: a retry of the same logical upload (the same key) adopts or resumes
// the session it recorded once quarantine had its bytes, so that completing a second session
// can never turn one file into two documents.

#include <optional>
#include <string>
#include <variant>

#include "parts/core_parts.hpp"
#include "logging/core_log.hpp"
#include "session/guard_gateway.hpp"
#include "tq/api/documents/source_digest.hpp"
#include "tq/api/documents/source_length.hpp"
#include "tq/drived/uploads.hpp"
#include "uploads/promoted_doc_id.hpp"
#include "uploads/upload_rows.hpp"
#include "uploads/upload_turns.hpp"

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

// The row a promoted session keeps until its document has a row of its own.
std::optional<syncstate::UploadSessionRow> promoted_row(const Answer& answer) {
  if (!answer || !promoted_doc_id(answer->status)) return std::nullopt;
  const auto size = static_cast<std::int64_t>(answer->uploaded.size);
  return syncstate::UploadSessionRow{answer->status.upload_id, answer->uploaded.sha256, size, size};
}

// The service no longer knows the session: it was never there, or it has been cleared away.
std::optional<std::uint16_t> gone_status(const ApiError& error) {
  const auto status = error.http_status();
  if (status == 404 || status == 410) return status;
  return std::nullopt;
}

// The service refused to open a new version because the document is no longer at the base
// revision: the same lost compare-and-set as a session settled "rejected_conflict".
bool lost_version_check(const ApiError& error) {
  const auto status = error.http_status();
  return status == 409 || status == 412;
}

// The service refused the request itself, not for a while (408, 429) nor for a version check
// lost to someone else's change (409, 412).
bool refused_for_good(const ApiError& error) {
  const auto status = error.http_status();
  return status && *status >= 400 && *status < 500 && *status != 408 && *status != 429 && !lost_version_check(error);
}

// One call of Uploads::upload_resumable. Lives in the caller's coroutine frame. Calls and
// results of awaited calls are named before they are handed on: g++ 12 mishandles temporaries
// that live across a co_await.
class ResumableUpload {
 public:
  ResumableUpload(GuardGateway& gateway, UploadRows& rows, transfer::TransferEngine& transfer, std::string key,
                  fs::path source, api::PollBudget budget)
      : gateway_(gateway),
        rows_(rows),
        transfer_(transfer),
        key_(std::move(key)),
        source_(std::move(source)),
        budget_(budget) {}

  // `handed`: the session promoted by an upload under the key that this call waited for, which
  // the store may have let go already.
  Task<Answer> run(UploadTarget target, std::optional<syncstate::UploadSessionRow> handed) {
    auto row = rows_.remembered(key_);
    if (!row) row = std::move(handed);
    if (row) {
      if (auto answer = co_await adopt(*row)) co_return std::move(*answer);
    }
    co_return co_await upload_fresh(std::move(target));
  }

 private:
  // The answer of the recorded session, or none when a fresh session is to be opened.
  Task<std::optional<Answer>> adopt(const syncstate::UploadSessionRow& row) {
    if (co_await opened_for_another_size(row) || co_await opened_for_other_bytes(row)) {
      rows_.forget(key_);
      co_return std::nullopt;
    }
    const auto read = [&row](const ServiceClients& clients) { return clients.documents.session_status(row.upload_id); };
    auto status = co_await gateway_.call(read);
    if (!status) {
      const auto gone = gone_status(status.error());
      if (!gone) co_return std::unexpected(std::move(status.error()));
      core_log().warn("recorded upload session is gone \u2014 opening a fresh one",
                      {{"item", key_}, {"upload", row.upload_id}, {"status", std::to_string(*gone)}});
      rows_.forget(key_);
      co_return std::nullopt;
    }
    if (status->is_terminal()) {
      rows_.settle(key_, *status);
      core_log().info("resumed upload session settled",
                      {{"item", key_}, {"upload", row.upload_id}, {"status", status->status}});
      co_return SettledUpload{std::move(*status), recorded_bytes(row)};
    }
    if (status->status == kAwaitingUpload) {
      core_log().info("recorded session never received the bytes \u2014 opening a fresh one",
                      {{"item", key_}, {"upload", row.upload_id}});
      rows_.forget(key_);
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

  // The same for a source of the length the session was opened for whose bytes differ from
  // those it took (the file was rewritten, or the session is another call's): adopting it would
  // answer the service's bytes as this file's.
  Task<bool> opened_for_other_bytes(const syncstate::UploadSessionRow& row) {
    if (row.sha256.empty()) co_return false;
    auto now = co_await api::source_digest(source_);
    if (!now || now->sha256 == row.sha256) co_return false;
    core_log().warn(
        "the recorded session was opened for other bytes than the source holds \u2014 not adopting it; opening a "
        "fresh one",
        {{"item", key_}, {"upload", row.upload_id}});
    co_return true;
  }

  Task<Answer> upload_fresh(UploadTarget target) {
    auto length = co_await api::source_length(source_);
    if (!length) co_return std::unexpected(std::move(length.error()));
    co_await transfer_.acquire_budget(*length);
    auto session = co_await open_session(std::move(target), *length);
    if (!session) co_return std::unexpected(std::move(session.error()));
    const auto post = [&session, this](const ServiceClients& clients) {
      return clients.documents.submit_to_quarantine(session->quarantine, source_);
    };
    auto uploaded = co_await gateway_.call(post);
    if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
    // From here on a retry must find this session rather than send the file again.
    rows_.remember(key_, session->upload_id, *uploaded, *length);
    const auto complete = [&session](const ServiceClients& clients) {
      return clients.documents.complete(session->upload_id);
    };
    auto completed = co_await gateway_.call(complete);
    if (!completed) {
      auto taken = co_await completion_taken(session->upload_id);
      if (!taken) {
        // A session the service refuses to complete is not one a retry could resume.
        if (refused_for_good(completed.error())) rows_.forget(key_);
        co_return std::unexpected(std::move(completed.error()));
      }
      completed = std::move(*taken);
    }
    if (completed->is_terminal()) {
      rows_.settle(key_, *completed);
      co_return SettledUpload{std::move(*completed), std::move(*uploaded)};
    }
    auto settled = co_await poll_and_settle(session->upload_id);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    co_return SettledUpload{std::move(*settled), std::move(*uploaded)};
  }

  Task<std::expected<api::UploadCreateResponse, ApiError>> open_session(UploadTarget target, std::uint64_t length) {
    const auto declared = static_cast<std::int64_t>(length);
    if (auto* version = std::get_if<NewVersion>(&target)) {
      const auto create = [version, declared](const ServiceClients& clients) {
        return clients.documents.create_replace_session(version->document_id, version->base_version,
                                                        api::ContentVersionCreate{version->file_name, declared});
      };
      auto opened = co_await gateway_.call(create);
      if (!opened && lost_version_check(opened.error())) {
        co_return std::unexpected(ApiError::conflict("document " + version->document_id +
                                                     ": someone else changed this document first"));
      }
      co_return opened;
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
    const auto open = [&create](const ServiceClients& clients) { return clients.documents.create_session(create); };
    co_return co_await gateway_.call(open);
  }

  // The session's state after a completion whose answer did not arrive: the service may have
  // taken it all the same. None when it did not, or when the state cannot be read either.
  Task<std::optional<UploadStatus>> completion_taken(std::string upload_id) {
    const auto read = [&upload_id](const ServiceClients& clients) { return clients.documents.session_status(upload_id); };
    auto status = co_await gateway_.call(read);
    if (!status || status->status == kAwaitingUpload) co_return std::nullopt;
    core_log().info("the completion's answer was lost, but the service took it",
                    {{"item", key_}, {"upload", upload_id}, {"status", status->status}});
    co_return std::move(*status);
  }

  // Waits for the scan within the core's budget. Settled: the row is settled. Out of budget
  // or failed: the row stays, so that the next call resumes this same session.
  Task<std::expected<UploadStatus, ApiError>> poll_and_settle(std::string upload_id) {
    const auto poll = [&upload_id, this](const ServiceClients& clients) {
      return clients.documents.poll_until_terminal(upload_id, budget_);
    };
    auto outcome = co_await gateway_.call(poll);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (outcome->settled()) rows_.settle(key_, outcome->status());
    co_return std::move(*outcome).require_settled();
  }

  GuardGateway& gateway_;
  UploadRows& rows_;
  transfer::TransferEngine& transfer_;
  const std::string key_;
  const fs::path source_;
  const api::PollBudget budget_;
};

}  // namespace

Task<UploadTurn> Uploads::take_turn(std::string key) { co_return co_await turns_->take(std::move(key)); }

Task<std::expected<SettledUpload, ApiError>> Uploads::upload_resumable(UploadTurn& turn, fs::path source,
                                                                       UploadTarget target) {
  ResumableUpload upload(gateway_, *rows_, parts_.transfer, turn.key(), std::move(source),
                         parts_.settings.poll_budget);
  auto answer = co_await upload.run(std::move(target), turn.handed());
  if (auto promoted = promoted_row(answer)) turn.hand_on(std::move(*promoted));
  co_return answer;
}

Task<std::expected<SettledUpload, ApiError>> Uploads::upload_resumable(std::string key, fs::path source,
                                                                       UploadTarget target) {
  auto turn = co_await take_turn(std::move(key));
  co_return co_await upload_resumable(turn, std::move(source), std::move(target));
}

}  // namespace tq::drived
