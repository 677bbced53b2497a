// Uploads of a local file into a client account. A row of the upload panel is resumable under
// the row's key; a plain file goes into the account's upload folder and a printed document
// into the folder the firm's printer convention names, both without a recorded session: a
// retry after a failure starts over.

#include "tq/drived/uploads.hpp"

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "tq/api/documents/source_length.hpp"
#include "tq/api/documents/upload_file_name.hpp"
#include "tq/drived/upload_key.hpp"
#include "uploads/upload_rows.hpp"
#include "uploads/upload_turns.hpp"

namespace tq::drived {

// The turns belong to this object, so uploads under one key wait for each other only when they go
// through the same instance.
Uploads::Uploads(CoreParts& parts, GuardGateway& gateway)
    : parts_(parts),
      gateway_(gateway),
      rows_(std::make_unique<UploadRows>(parts.store)),
      turns_(std::make_unique<UploadTurns>()) {}

// Defined here, where UploadRows and UploadTurns are complete types, as their unique_ptr members
// need in order to delete them.
Uploads::~Uploads() = default;

Task<std::expected<api::UploadStatus, api::ApiError>> Uploads::upload_document(PanelUpload row) {
  // A name given by the caller wins; the source path is consulted only without one.
  auto display_name = row.file_name ? std::move(row.file_name) : api::upload_file_name(row.source);
  if (!display_name) co_return std::unexpected(api::ApiError::io("upload source has no file name"));
  // Must come before the name is moved into the target below. The same operation id and name give
  // the same key, which is how a retry finds its session.
  auto key = upload_key_panel(row.operation_id, *display_name);
  NewDocument target{
      .folder_id = std::move(row.folder_id),
      .file_name = std::move(*display_name),
      .settings = std::move(row.settings),
      .expected_account_id = std::move(row.expected_account_id),
      .printed = row.printed,
  };
  auto settled = co_await upload_resumable(key, std::move(row.source), std::move(target));
  // The recorded row is left alone on failure, so a session that is still running can be resumed
  // by the next call.
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  // Settling keeps a promoted row; the panel has its answer now, so the row goes. A rejection is a
  // settled status too and is returned as a value, not as an error.
  rows_->forget(key);
  co_return std::move(settled->status);
}

void Uploads::finished(std::string_view key) {
  rows_->forget(key);
  std::scoped_lock lock(attempts_mutex_);
  // Only running attempts have an entry, so with none there is nobody to tell. An attempt that
  // began at ends 4 finds 5 after this and knows it was overtaken.
  if (const auto attempts = attempts_.find(key); attempts != attempts_.end()) ++attempts->second.ends;
}

void Uploads::deleted(std::string_view document_id) { rows_->forget_under(upload_key_replace_prefix(document_id)); }

void Uploads::made(std::string key, Made made) {
  std::scoped_lock lock(made_mutex_);
  // A later record under the same key replaces the earlier one.
  made_.insert_or_assign(std::move(key), std::move(made));
}

std::optional<Uploads::Made> Uploads::made_under(std::string_view key) const {
  std::scoped_lock lock(made_mutex_);
  const auto found = made_.find(key);
  if (found == made_.end()) return std::nullopt;
  // Returns a copy taken under the lock, so the caller holds nothing that another thread could
  // change or erase.
  return found->second;
}

// Takes the document's records out of the map and hands them over with their keys, in the form
// that remade() accepts to put them back.
std::vector<std::pair<std::string, Uploads::Made>> Uploads::unmade(std::string_view document_id) {
  std::scoped_lock lock(made_mutex_);
  std::vector<std::pair<std::string, Made>> taken;
  for (auto entry = made_.begin(); entry != made_.end();) {
    if (entry->second.document_id != document_id) {
      ++entry;
      continue;
    }
    // The iterator steps on before its node is extracted, which keeps the loop valid. Extraction
    // also allows the key to be moved, which is const while inside the map.
    auto node = made_.extract(entry++);
    taken.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  return taken;
}

void Uploads::remade(std::vector<std::pair<std::string, Made>> records) {
  std::scoped_lock lock(made_mutex_);
  // try_emplace keeps a record made under the key since unmade() took the old one: the newer one
  // wins.
  for (auto& [key, made] : records) made_.try_emplace(std::move(key), std::move(made));
}

Uploads::Attempt::Attempt(Uploads& uploads, std::string key) : uploads_(uploads), key_(std::move(key)) {
  std::scoped_lock lock(uploads_.attempts_mutex_);
  auto& attempts = uploads_.attempts_[key_];
  ++attempts.running;
  // Read under the same lock that counts this attempt in, so a finish is either already included
  // here or seen later by overtaken().
  ends_at_start_ = attempts.ends;
}

Uploads::Attempt::~Attempt() {
  std::scoped_lock lock(uploads_.attempts_mutex_);
  const auto attempts = uploads_.attempts_.find(key_);
  // The last attempt removes the entry and its end count with it; no attempt is left that could
  // compare against it.
  if (--attempts->second.running == 0) uploads_.attempts_.erase(attempts);
}

bool Uploads::Attempt::overtaken() const {
  std::scoped_lock lock(uploads_.attempts_mutex_);
  // The lookup needs no check for a missing entry: this attempt's own running count keeps it in
  // the map until the destructor.
  return uploads_.attempts_.find(key_)->second.ends != ends_at_start_;
}

Task<std::expected<api::UploadStatus, api::ApiError>> Uploads::try_upload(std::string account_id,
                                                                          std::filesystem::path source,
                                                                          std::optional<std::string> convention_path,
                                                                          bool refetch_folder) {
  // Presence decides, not content: an empty convention path still means "printer".
  const std::string channel = convention_path ? "printer" : "drive";
  const auto find_folder = [&](const ServiceClients& clients) {
    // Dropping the account's cached folders has to precede the lookup, or the retry would be given
    // the same stale folder again.
    if (refetch_folder) clients.folders.invalidate(account_id);
    return convention_path ? clients.folders.convention_folder(account_id, *convention_path)
                           : clients.folders.upload_folder(account_id);
  };
  auto folder = co_await gateway_.call(find_folder);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  // A file that cannot be measured here is not paced; the upload itself then says why.
  auto length = co_await api::source_length(source);
  if (length) co_await parts_.transfer.acquire_budget(*length);
  const auto upload = [&](const ServiceClients& clients) {
    return clients.documents.upload_new_named(*folder, source, std::nullopt, channel);
  };
  co_return co_await gateway_.call(upload);
}

Task<std::expected<api::UploadStatus, api::ApiError>> Uploads::upload_resolved(
    std::string account_id, std::filesystem::path source, std::optional<std::string> convention_path) {
  // Passes copies, because a second try needs the same arguments.
  auto first = co_await try_upload(account_id, source, convention_path, false);
  // The 404 may come from the folder lookup or from the upload. An error without an HTTP status
  // also differs from 404 and is returned at once.
  if (first || first.error().http_status() != 404) co_return first;
  // The cached folder may be gone: look the account's folders up again, once.
  co_return co_await try_upload(std::move(account_id), std::move(source), std::move(convention_path), true);
}

Task<std::expected<api::UploadStatus, api::ApiError>> Uploads::upload_file(std::string account_id,
                                                                           std::filesystem::path source) {
  // No convention path selects the account's upload folder and the "drive" channel.
  co_return co_await upload_resolved(std::move(account_id), std::move(source), std::nullopt);
}

Task<std::expected<api::UploadStatus, api::ApiError>> Uploads::upload_print(std::string account_id,
                                                                            std::filesystem::path source) {
  const auto read_policy = [](const ServiceClients& clients) { return clients.desktop.policy(); };
  auto policy = co_await gateway_.call(read_policy);
  // Without the policy the target folder is unknown, so the print fails here before its file is
  // touched.
  if (!policy) co_return std::unexpected(std::move(policy.error()));
  // Even an empty path goes the convention road, so that a print always carries the
  // "printer" channel; it then lands in the account's upload folder.
  co_return co_await upload_resolved(std::move(account_id), std::move(source),
                                     std::move(policy->printer_convention_path));
}

}  // namespace tq::drived
