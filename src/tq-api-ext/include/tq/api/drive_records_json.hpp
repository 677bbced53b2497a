#pragma once

// The JSON keys of the "/drive/" wire records, for the translation units that read them.
//
// Only the keys listed here are read; null is accepted where a key is optional and then means
// absent; a key given twice fails the whole page, and so do "size" and "sizeBytes" together.
// The Drive itself reads its pages through drive_page_reader.hpp, where an entry that fails
// these rules costs that entry only.

#include <expected>
#include <type_traits>

#include "tq/api/drive_records.hpp"
#include "tq/base/json_record.hpp"

namespace tq::syncstate {

// The feed's texts of the store's enumerations, found by the reader through argument-dependent
// lookup. "itemKind" must be one of the four kinds; any "op" text is accepted.
std::expected<NodeKind, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<NodeKind>);
std::expected<ServerOp, base::JsonError> read_json_value(const nlohmann::json& value, std::type_identity<ServerOp>);

}  // namespace tq::syncstate

namespace tq::api {

inline auto json_fields(std::type_identity<DriveSnapshot>) {
  using R = DriveSnapshot;
  return base::JsonFields<R>()
      .defaulted("name", &R::name)
      .optional("parentId", &R::parent_id)
      .optional("size", &R::size)
      .alias("sizeBytes")
      .optional("sha256", &R::sha256)
      .defaulted("contentRev", &R::content_rev)
      .defaulted("readOnly", &R::read_only);
}

inline auto json_fields(std::type_identity<ChangeEntry>) {
  using R = ChangeEntry;
  return base::JsonFields<R>()
      .required("seq", &R::seq)
      .required("accountId", &R::account_id)
      .required("itemKind", &R::item_kind)
      .required("itemId", &R::item_id)
      .required("op", &R::op)
      .defaulted("snapshot", &R::snapshot)
      .optional("occurredAt", &R::occurred_at);
}

inline auto json_fields(std::type_identity<ChangesPage>) {
  using R = ChangesPage;
  return base::JsonFields<R>().defaulted("entries", &R::entries).defaulted("latestAnchor", &R::latest_anchor);
}

inline auto json_fields(std::type_identity<SnapshotPage>) {
  using R = SnapshotPage;
  return base::JsonFields<R>()
      .defaulted("entries", &R::entries)
      .optional("nextCursor", &R::next_cursor)
      .defaulted("anchor", &R::anchor);
}

inline auto json_fields(std::type_identity<DriveRoot>) {
  using R = DriveRoot;
  return base::JsonFields<R>()
      .required("accountId", &R::account_id)
      .defaulted("name", &R::name)
      .optional("defaultFolderId", &R::default_folder_id);
}

inline auto json_fields(std::type_identity<RootsPage>) {
  using R = RootsPage;
  return base::JsonFields<R>().defaulted("roots", &R::roots).optional("asOf", &R::as_of);
}

}  // namespace tq::api
