/*
 * Turns drive records from their JSON form into what the sync store takes. The two readers
 * translate the text of an item kind and of an operation into the store's enums, and
 * to_server_change() copies a decoded entry into a ServerChange, bringing its time to one form.
 */
#include "tq/api/drive_records.hpp"

#include "tq/api/drive_records_json.hpp"
#include "tq/base/time.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::syncstate {

// Stands in the enum's namespace, where argument-dependent lookup on std::type_identity<NodeKind>
// finds it.
std::expected<NodeKind, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<NodeKind>) {
  auto text = base::read_json<std::string>(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto kind = node_kind_from_text(*text);
  // The store's message quotes the text; a reading error never carries reply text.
  if (!kind) return std::unexpected(base::JsonError{"unknown item kind", {}});
  return *kind;
}

std::expected<ServerOp, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<ServerOp>) {
  auto text = base::read_json<std::string>(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return server_op_from_text(*text);
}

}  // namespace tq::syncstate

namespace tq::api {
namespace {

// The store keeps one form of time, so that comparing stored times as text orders them.
std::optional<std::string> utc_millis(const std::optional<std::string>& occurred_at) {
  if (!occurred_at) return std::nullopt;
  auto time = base::parse_rfc3339(base::trim_white_space(*occurred_at));
  if (!time) return std::nullopt;
  // 12:00:00+02:00 becomes 10:00:00.000Z. With the same offset and the same number of digits
  // everywhere, text order is time order.
  return base::format_rfc3339(*time, base::Rfc3339Fraction::millis, base::Rfc3339Offset::z);
}

}  // namespace

// modified_at comes from the entry's occurred_at, not from its snapshot. A missing or unreadable
// time leaves it empty and the change is still handed on.
syncstate::ServerChange ChangeEntry::to_server_change() const {
  return syncstate::ServerChange{
      .seq = seq,
      .account_id = account_id,
      .item_id = item_id,
      .kind = item_kind,
      .op = op,
      .snapshot =
          syncstate::Snapshot{
              .name = snapshot.name,
              .parent_id = snapshot.parent_id,
              .size = snapshot.size,
              .sha256 = snapshot.sha256,
              .content_rev = snapshot.content_rev,
              .read_only = snapshot.read_only,
              .modified_at = utc_millis(occurred_at),
          },
  };
}

}  // namespace tq::api
