#pragma once

// Finder's edits of the Drive, written back to the service at once: renames, moves, deletes,
// new folders, new files and new contents. Each checks the item against the projection,
// refuses what the Drive does not allow before anything is sent, sends the edit (deletes and
// moves past the mass-operation breaker first), and records what the service confirmed in the
// store without a delta-ring row, so that the feed's echo of the same edit later finds the
// store up to date. Nothing is queued: a failed edit is answered, never retried later. Every
// service call passes the guard.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"
#include "tq/reconcile/file_item.hpp"
#include "tq/syncstate/server_change.hpp"

namespace tq::syncstate {
struct ItemRow;
}

namespace tq::drived {

struct CoreParts;
class GuardGateway;
class Uploads;
class Folders;
class FinderProjection;

class WriteBack {
 public:
  WriteBack(CoreParts& parts, GuardGateway& gateway, Uploads& uploads, Folders& folders, FinderProjection& finder)
      : parts_(parts), gateway_(gateway), uploads_(uploads), folders_(folders), finder_(finder) {}

  // Each answers the item as the store now holds it under its stored name, or, when the store
  // could not record the confirmed edit, as the edit left it ("pending-<ms>" metadata version).
  Task<std::expected<reconcile::FileItem, api::ApiError>> rename(std::string item_id, std::string new_name);
  Task<std::expected<reconcile::FileItem, api::ApiError>> move(std::string item_id, std::string new_parent_id);
  // Succeeds for an item the seeded Drive no longer holds: a repeated delete is harmless.
  Task<std::expected<void, api::ApiError>> remove(std::string item_id);

  Task<std::expected<reconcile::FileItem, api::ApiError>> create_folder(std::string parent_id, std::string name);
  // Through the resumable upload under the key of the parent and the name: a repeated call
  // resumes the first call's session.
  Task<std::expected<reconcile::FileItem, api::ApiError>> create_file(std::string parent_id, std::string name,
                                                                      std::filesystem::path source);
  // A compare-and-set on the service against the base revision: that of
  // `base_content_version` (an entity tag this core gave out), else the stored row's. A lost
  // check is ApiError::Conflict. A save offered again from the base its first offer started
  // from is the version that offer made here, while that version stands (see made_before).
  Task<std::expected<reconcile::FileItem, api::ApiError>> replace_contents(
      std::string item_id, std::filesystem::path source, std::optional<std::string> base_content_version);

 private:
  // The item's row; ApiError for an unknown item as unknown_item says.
  std::expected<std::optional<syncstate::ItemRow>, api::ApiError> find_item(const std::string& id);
  std::expected<syncstate::ItemRow, api::ApiError> require_item(const std::string& id);
  api::ApiError unknown_item(const std::string& id);
  bool projection_seeded();
  // Where a creation asks for its document.
  struct Place {
    const std::string& parent_id;
    const std::string& name;
  };
  // The document or version an earlier upload under `key` made here, when it stands as made
  // (for a creation, at its `place` too): this upload is that one offered again after its
  // answer was lost, and answers it, with the source as its next version when the bytes differ.
  // None when there is no such document: a document someone changed since, deleted or, for a
  // creation, moved or renamed is not taken, nor one made by anyone else; the upload then sends
  // its own. The caller holds the upload turn of `key`, so that an upload under it still in
  // flight has recorded what it made.
  Task<std::optional<std::expected<reconcile::FileItem, api::ApiError>>> made_before(
      const std::string& key, const std::filesystem::path& source, std::optional<Place> place);
  // Records version `content_rev` of the document, made under `key` from `bytes`,
  // with the content tag those bytes have as that version: not the store's, which may hold
  // another version, or none when it could not record this one.
  void remember_made(std::string key, const std::string& document_id, api::Uploaded bytes,
                     std::int64_t content_rev);
  // After a failed or refused save of the item: when the item is deleted, lets go of the
  // sessions its saves kept for resuming, as the deletion does (Uploads::deleted).
  void let_go_of_saves_if_deleted(const std::string& item_id);
  // remove's request and what it records, once no creation is taken for the item any more.
  Task<std::expected<void, api::ApiError>> delete_item(std::string item_id);
  // ApiError::Http 429 when the breaker refuses the operation.
  Task<std::expected<void, api::ApiError>> trip_breaker(bool is_move);
  // What the edit wrote back: its change as the item's row read before the request shows it
  // (what Finder is answered when the store cannot record it), the store's wipe count when
  // the edit began, and for a rename or a move the ticket it was sent under
  // (ConfirmedEdits::sending), 0 for any other edit.
  struct Confirmed {
    syncstate::ServerOp op;
    syncstate::NodeKind kind;
    const std::string& item_id;
    const std::string& account_id;
    const syncstate::Snapshot& snapshot;
    std::uint64_t wipes = 0;
    std::uint64_t sent = 0;
  };
  // Records the confirmed edit over the item's row as the store holds it then (see
  // edit_over_row), so that an edit changes only what it is about: what the feed or another edit
  // recorded while the request was out (a colleague's move while a rename was sent, a rename
  // while a save uploaded) stands. A rename or a move whose echo the feed already brought records
  // nothing: the row holds the feed's state from the echo on, a colleague's later change of the
  // same name or folder included. The error's text when it could not. An edit answered after a
  // revocation, a sign-out or the offline wipe emptied the store records nothing: that store, and
  // the session it served, are gone.
  std::expected<void, std::string> apply_local(const Confirmed& edit);
  reconcile::FileItem written_back(const Confirmed& edit);
  std::uint64_t now_ms() const;

  CoreParts& parts_;
  GuardGateway& gateway_;
  Uploads& uploads_;
  Folders& folders_;
  FinderProjection& finder_;
};

}  // namespace tq::drived
