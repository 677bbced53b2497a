// New folders, new files and new contents. Files travel through the resumable upload under a
// durable key, so that a retry of the same create or the same save resumes the first
// attempt's session instead of sending the bytes twice.

#include "logging/core_log.hpp"
#include "parts/core_parts.hpp"
#include "tq/api/documents/source_digest.hpp"
#include "tq/api/documents/upload_file_name.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/drived/folders.hpp"
#include "tq/drived/upload_key.hpp"
#include "tq/drived/uploads.hpp"
#include "tq/drived/write_back.hpp"
#include "uploads/promoted_doc_id.hpp"
#include "uploads/upload_turns.hpp"

namespace tq::drived {

namespace {

using api::ApiError;
using syncstate::ItemRow;
using syncstate::NodeKind;
using syncstate::ServerOp;

// What a new document or new contents look like once the service holds them.
syncstate::Snapshot uploaded(const api::Uploaded& bytes, std::string name, std::optional<std::string> parent_id,
                             std::int64_t content_rev, bool read_only) {
  return syncstate::Snapshot{.name = std::move(name),
                             .parent_id = std::move(parent_id),
                             .size = static_cast<std::int64_t>(bytes.size),
                             .sha256 = bytes.sha256,
                             .content_rev = content_rev,
                             .read_only = read_only,
                             .modified_at = std::nullopt};
}

// The revision the edit started from: that of Finder's base version when it names one, else
// the stored row's.
std::int64_t base_revision(const ItemRow& row, const std::optional<std::string>& base_content_version) {
  if (base_content_version) {
    if (auto revision = reconcile::rev_of_etag(*base_content_version)) return *revision;
  }
  return reconcile::rev_of(row);
}

}  // namespace

Task<std::expected<reconcile::FileItem, ApiError>> WriteBack::create_folder(std::string parent_id, std::string name) {
  const auto wipes = parts_.store.wipes();
  auto parent = require_item(parent_id);
  if (!parent) co_return std::unexpected(std::move(parent.error()));
  if (parent->kind == NodeKind::document) {
    co_return std::unexpected(ApiError::refused("A folder can't be created inside a file."));
  }
  // A folder at the client's top level names no parent folder.
  auto parent_folder = syncstate::is_client_level(parent->kind) ? std::nullopt : std::optional(parent_id);
  auto created = co_await folders_.create_folder_adopting(parent->account_id, std::move(parent_folder), name);
  if (!created) co_return std::unexpected(std::move(created.error()));
  // A folder adopted rather than made keeps the name the service gave it: recording the name
  // asked for would rename it here only, under the paths that reach it.
  if (auto adopted = finder_.resolve_item(*created); adopted && *adopted) co_return std::move(**adopted);
  const syncstate::Snapshot snapshot{.name = name,
                                     .parent_id = parent->remote_id,
                                     .size = std::nullopt,
                                     .sha256 = std::nullopt,
                                     .content_rev = 0,
                                     .read_only = false,
                                     .modified_at = std::nullopt};
  co_return written_back({ServerOp::created, NodeKind::folder, *created, parent->account_id, snapshot, wipes});
}

Task<std::expected<reconcile::FileItem, ApiError>> WriteBack::create_file(std::string parent_id, std::string name,
                                                                        std::filesystem::path source) {
  const auto wipes = parts_.store.wipes();
  auto parent = require_item(parent_id);
  if (!parent) co_return std::unexpected(std::move(parent.error()));
  if (syncstate::is_client_level(parent->kind)) {
    co_return std::unexpected(ApiError::refused(
        "Files can't be saved at the top of a client's folder. Move the file into one of the client's folders and it "
        "will upload from there."));
  }
  if (parent->kind == NodeKind::document) {
    co_return std::unexpected(ApiError::refused("A file can't be saved inside another file."));
  }
  const auto key = upload_key_create(parent_id, name);
  // Begun before the turn is waited for: an upload under the key that ends meanwhile overtakes it.
  const Uploads::Attempt attempt(uploads_, key);
  auto turn = co_await uploads_.take_turn(key);
  const Place place{parent_id, name};
  if (auto earlier = co_await made_before(key, source, place)) co_return std::move(*earlier);
  NewDocument target{.folder_id = parent_id,
                     .file_name = name,
                     .settings = std::nullopt,
                     .expected_account_id = std::nullopt,
                     .printed = false};
  auto settled = co_await uploads_.upload_resumable(turn, std::move(source), std::move(target));
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  auto document_id = promoted_doc_id(settled->status);
  if (!document_id) co_return std::unexpected(std::move(document_id.error()));
  // Another call recorded this document: it stands as the store has it now, deleted or not.
  if (attempt.overtaken()) {
    auto stored = finder_.resolve_item(*document_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::unexpected(unknown_item(*document_id));
    co_return std::move(**stored);
  }
  const auto snapshot = uploaded(settled->uploaded, name, parent_id, 1, false);
  auto created =
      written_back({ServerOp::created, NodeKind::document, *document_id, parent->account_id, snapshot, wipes});
  remember_made(key, *document_id, settled->uploaded, snapshot.content_rev);
  uploads_.finished(key);
  co_return created;
}

Task<std::optional<std::expected<reconcile::FileItem, ApiError>>> WriteBack::made_before(
    const std::string& key, const std::filesystem::path& source, std::optional<Place> place) {
  const auto made = uploads_.made_under(key);
  if (!made) co_return std::nullopt;
  auto found = find_item(made->document_id);
  if (!found || !*found) co_return std::nullopt;
  const auto& row = **found;
  if (row.etag != made->etag) co_return std::nullopt;
  if (place && (row.parent_id != place->parent_id || row.name != place->name)) co_return std::nullopt;
  // A source that cannot be read fails the upload as it would have.
  auto bytes = co_await api::source_digest(source);
  if (!bytes) co_return std::nullopt;
  core_log().info("an upload offered again is the version it made here",
                  {{"item", key}, {"document", made->document_id}});
  if (*bytes == made->bytes) {
    auto stored = finder_.resolve_item(made->document_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::unexpected(unknown_item(made->document_id));
    co_return std::move(**stored);
  }
  // Over the version made, under the key of new contents for it: never this key, whose turn
  // this call holds. What they make is what this key made.
  const auto next_key = upload_key_replace(made->document_id, base_revision(row, made->etag));
  auto replaced = co_await replace_contents(made->document_id, source, made->etag);
  if (replaced) {
    if (auto next = uploads_.made_under(next_key)) uploads_.made(key, std::move(*next));
  }
  co_return replaced;
}

void WriteBack::remember_made(std::string key, const std::string& document_id, api::Uploaded bytes,
                              std::int64_t content_rev) {
  const auto etag = syncstate::etag_for(uploaded(bytes, {}, std::nullopt, content_rev, false));
  uploads_.made(std::move(key), {.document_id = document_id, .bytes = std::move(bytes), .etag = etag});
}

void WriteBack::let_go_of_saves_if_deleted(const std::string& item_id) {
  // A store that cannot be read keeps the session, and so does one still loading, which does
  // not know the item yet: a retry finds it or opens a fresh one.
  const auto found = find_item(item_id);
  if (!found || *found || !projection_seeded()) return;
  // Deleted while the save travelled, after the deletion let go of its sessions: a retry of
  // the save fails before its upload, so the session it kept for resuming is never ended.
  uploads_.deleted(item_id);
}

Task<std::expected<reconcile::FileItem, ApiError>> WriteBack::replace_contents(
    std::string item_id, std::filesystem::path source, std::optional<std::string> base_content_version) {
  const auto wipes = parts_.store.wipes();
  auto row = require_item(item_id);
  if (!row) {
    // Deleted since an earlier try of this save failed and kept its session for resuming.
    let_go_of_saves_if_deleted(item_id);
    co_return std::unexpected(std::move(row.error()));
  }
  if (row->kind != NodeKind::document) {
    co_return std::unexpected(ApiError::refused("Only a file's contents can be replaced."));
  }
  const auto base = base_revision(*row, base_content_version);
  // The new version carries the source's name; the document keeps its own.
  NewVersion target{.document_id = item_id,
                    .base_version = base,
                    .file_name = api::upload_file_name(source).value_or("upload")};
  const auto key = upload_key_replace(item_id, base);
  auto turn = co_await uploads_.take_turn(key);
  if (auto earlier = co_await made_before(key, source, std::nullopt)) co_return std::move(*earlier);
  auto settled = co_await uploads_.upload_resumable(turn, std::move(source), std::move(target));
  if (!settled) {
    let_go_of_saves_if_deleted(item_id);
    co_return std::unexpected(std::move(settled.error()));
  }
  if (auto promoted = promoted_doc_id(settled->status); !promoted) co_return std::unexpected(std::move(promoted.error()));
  // New contents only: a rename or move made while the bytes travelled stands.
  const auto snapshot = uploaded(settled->uploaded, row->name, row->parent_id, base + 1, row->read_only);
  auto replaced =
      written_back({ServerOp::content_changed, NodeKind::document, item_id, row->account_id, snapshot, wipes});
  remember_made(key, item_id, settled->uploaded, snapshot.content_rev);
  // The service may name the new version's document otherwise than the item, so the row is
  // ended here rather than by the item's own change.
  uploads_.finished(key);
  co_return replaced;
}

}  // namespace tq::drived
