/*
 * Keeps upload sessions in the state store so that a retry can find them, and turns store failures
 * into an empty result, a log line or silence. A session is remembered once its bytes are
 * delivered, then settled: a promotion stays as a marked row, anything else is dropped. Each
 * operation locks the store for itself, so a sequence of them is not atomic.
 */
#include "uploads/upload_rows.hpp"

#include "parts/state_store.hpp"
#include "logging/core_log.hpp"

namespace tq::drived {

namespace {

constexpr std::string_view kPromoted = "promoted";

}  // namespace

std::optional<syncstate::UploadSessionRow> UploadRows::remembered(std::string_view key) {
  auto store = store_.lock();
  if (!store) return std::nullopt;
  auto row = (*store)->upload_session(key);
  if (!row) return std::nullopt;
  return std::move(*row);
}

void UploadRows::remember(std::string_view key, std::string_view upload_id, const api::Uploaded& uploaded,
                          std::uint64_t declared_size) {
  // The flag outlives the if block, so the locked store is released before the warning is written.
  // It stays false both when the store is unavailable and when the write fails.
  bool recorded = false;
  if (auto store = store_.lock()) {
    recorded = (*store)
                   ->remember_upload(key, upload_id, uploaded.sha256, static_cast<std::int64_t>(uploaded.size),
                                     static_cast<std::int64_t>(declared_size))
                   .has_value();
  }
  if (!recorded) {
    core_log().warn("could not record the in-flight upload session \u2014 a retry of this item could open a second one",
                    {{"item", key}, {"upload", upload_id}});
  }
}

void UploadRows::settle(std::string_view key, const api::UploadStatus& status) {
  // A promotion without a document id is dropped like a rejection, since there is no id to mark
  // the row with.
  if (status.status != kPromoted || !status.document_id) {
    forget(key);
    return;
  }
  bool marked = false;
  if (auto store = store_.lock()) marked = (*store)->mark_upload_promoted(key, *status.document_id).has_value();
  if (!marked) {
    core_log().warn(
        "could not record the promoted upload \u2014 a retry before the document is local could upload it again",
        {{"item", key}, {"document", *status.document_id}});
  }
}

void UploadRows::forget(std::string_view key) {
  auto store = store_.lock();
  // A row that stays behind is harmless: the next upload under the key checks it with the
  // service before adopting it.
  if (store) (void)(*store)->forget_upload(key);
}

void UploadRows::forget_under(std::string_view prefix) {
  bool forgotten = false;
  if (auto store = store_.lock()) forgotten = (*store)->forget_uploads_under(prefix).has_value();
  if (!forgotten) {
    core_log().warn("could not let go of upload sessions nothing will resume \u2014 they stay until the store is reset",
                    {{"item", prefix}});
  }
}

}  // namespace tq::drived
