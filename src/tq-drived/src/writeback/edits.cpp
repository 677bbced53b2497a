// Renames, moves and deletes. The local checks come before the breaker, so that a refused
// edit is never counted; the breaker comes before the request, so that a counted edit stays
// counted whatever the service then says.

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "sync/sync_log.hpp"
#include "tq/drived/uploads.hpp"
#include "tq/drived/write_back.hpp"
#include "writeback/edit_over_row.hpp"

namespace tq::drived {

namespace {

using api::ApiError;
using syncstate::ItemRow;
using syncstate::NodeKind;
using syncstate::ServerOp;

// The service's name for a client's top level.
constexpr std::string_view kClientTopLevel = "00000000-0000-0000-0000-000000000000";

// The move's target value, or the refusal of a move into `target`.
std::expected<std::string, ApiError> move_target(const ItemRow& row, const ItemRow& target) {
  if (syncstate::is_client_level(row.kind)) return std::unexpected(ApiError::refused("A client's folder can't be moved."));
  if (row.account_id != target.account_id) {
    return std::unexpected(ApiError::refused(
        "Files and folders can't be moved from one client's folder to another's. Copy the file into the other "
        "client's folder instead, or move it from the staff hub."));
  }
  if (target.kind == NodeKind::document) return std::unexpected(ApiError::refused("Nothing can be moved into a file."));
  if (!syncstate::is_client_level(target.kind)) return target.remote_id;
  if (row.kind == NodeKind::document) {
    return std::unexpected(ApiError::refused(
        "Files can't be saved at the top of a client's folder. Move the file into one of the client's folders and it "
        "will upload from there."));
  }
  return std::string(kClientTopLevel);
}

}  // namespace

Task<std::expected<reconcile::FileItem, ApiError>> WriteBack::rename(std::string item_id, std::string new_name) {
  const auto wipes = parts_.store.wipes();
  auto row = require_item(item_id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (syncstate::is_client_level(row->kind)) {
    co_return std::unexpected(ApiError::refused(
        "A client's folder can't be renamed from the Drive. Rename the client in the staff hub and the folder "
        "follows."));
  }
  std::string settled_name = new_name;
  const auto sending = parts_.confirmed_edits.sending(item_id, ServerOp::renamed);
  if (row->kind == NodeKind::document) {
    const auto send = [&](const ServiceClients& clients) { return clients.documents.rename_document(item_id, new_name); };
    auto renamed = co_await gateway_.call(send);
    if (!renamed) co_return std::unexpected(std::move(renamed.error()));
    if (renamed->name) settled_name = std::move(*renamed->name);
  } else {
    const auto send = [&](const ServiceClients& clients) { return clients.documents.rename_folder(item_id, new_name); };
    auto renamed = co_await gateway_.call(send);
    if (!renamed) co_return std::unexpected(std::move(renamed.error()));
  }
  auto snapshot = kept_contents(*row, std::nullopt);
  snapshot.name = std::move(settled_name);
  co_return written_back({ServerOp::renamed, row->kind, item_id, row->account_id, snapshot, wipes, sending.ticket()});
}

Task<std::expected<reconcile::FileItem, ApiError>> WriteBack::move(std::string item_id, std::string new_parent_id) {
  const auto wipes = parts_.store.wipes();
  auto row = require_item(item_id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  auto target = require_item(new_parent_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto target_value = move_target(*row, *target);
  if (!target_value) co_return std::unexpected(std::move(target_value.error()));
  auto admitted = co_await trip_breaker(true);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));

  const bool is_document = row->kind == NodeKind::document;
  const auto sending = parts_.confirmed_edits.sending(item_id, ServerOp::moved);
  const auto send = [&](const ServiceClients& clients) {
    return is_document ? clients.documents.move_document(item_id, *target_value)
                       : clients.documents.move_folder(item_id, *target_value);
  };
  auto moved = co_await gateway_.call(send);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  auto snapshot = kept_contents(*row, std::nullopt);
  snapshot.parent_id = target->remote_id;
  co_return written_back({ServerOp::moved, row->kind, item_id, row->account_id, snapshot, wipes, sending.ticket()});
}

Task<std::expected<void, ApiError>> WriteBack::remove(std::string item_id) {
  // Before anything is awaited, so that a creation asked for after this removal makes its own.
  auto made = uploads_.unmade(item_id);
  auto removed = co_await delete_item(item_id);
  // The document stands as it was made: a creation offered again for it is still that one.
  if (!removed) uploads_.remade(std::move(made));
  co_return removed;
}

Task<std::expected<void, ApiError>> WriteBack::delete_item(std::string item_id) {
  const auto wipes = parts_.store.wipes();
  auto found = find_item(item_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) {
    if (!projection_seeded()) co_return std::unexpected(unknown_item(item_id));
    sync_log().info("delete of an item the Drive no longer knows \u2014 already gone", {{"item", item_id}});
    // A save of it whose completion failed kept its session for a retry, which no longer comes.
    uploads_.deleted(item_id);
    co_return std::expected<void, ApiError>{};
  }
  const auto& row = **found;
  if (syncstate::is_client_level(row.kind)) co_return std::unexpected(ApiError::refused("A client's folder can't be deleted from the Drive."));
  auto admitted = co_await trip_breaker(false);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));

  const bool is_document = row.kind == NodeKind::document;
  const auto send = [&](const ServiceClients& clients) {
    return is_document ? clients.documents.delete_document(item_id) : clients.documents.delete_folder(item_id);
  };
  auto deleted = co_await gateway_.call(send);
  // A row the service no longer holds the item of would fail every delete of it for good: the
  // feed that removes rows told of the deletion already, or never will.
  const bool already_gone = !deleted && deleted.error().http_status() == 404;
  if (!deleted && !already_gone) co_return std::unexpected(std::move(deleted.error()));
  if (already_gone) sync_log().info("delete of an item the service no longer holds \u2014 already gone", {{"item", item_id}});
  uploads_.deleted(item_id);
  // The store removes the item with everything under it.
  const auto kept = kept_contents(row, std::nullopt);
  if (auto applied = apply_local({ServerOp::trashed, row.kind, item_id, row.account_id, kept, wipes}); !applied) {
    sync_log().warn("write-back local delete failed \u2014 the change feed will remove it",
                    {{"item", item_id}, {"error", applied.error()}});
  }
  co_return std::expected<void, ApiError>{};
}

}  // namespace tq::drived
