/*
 * Turns the model's plain structs into the JSON text of the response bodies for the change feed,
 * the snapshots and the roots. Feed pages and snapshot pages both pass their entries through the
 * same helper, so a reader sees one record shape in either. Nothing here keeps state or locks; the
 * caller must hand over data that does not change meanwhile.
 */
#include "drive_wire.hpp"

#include <nlohmann/json.hpp>

namespace tq::testing {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
  // The null is explicit, so the key stays in the record when the value is absent.
  return value ? Json(*value) : Json(nullptr);
}

Json entry_json(const FakeDriveEntry& entry) {
  const auto& item = entry.item;
  // An ordered_json keeps its keys in the order written here.
  return Json{{"seq", entry.seq},
              {"accountId", entry.account_id},
              {"itemKind", entry.item_kind},
              {"itemId", entry.item_id},
              {"op", entry.op},
              {"snapshot",
               Json{{"name", item.name},
                    {"parentId", or_null(item.parent_id)},
                    {"size", or_null(item.size)},
                    {"sha256", or_null(item.sha256)},
                    {"contentRev", item.content_rev},
                    {"readOnly", item.read_only}}},
              {"occurredAt", entry.occurred_at}};
}

Json entries_json(const std::vector<FakeDriveEntry>& entries) {
  // Starting from an array makes an empty list print as [] and not as null.
  auto list = Json::array();
  for (const auto& entry : entries) list.push_back(entry_json(entry));
  return list;
}

}  // namespace

std::string changes_page_json(const FeedPage& page) {
  return Json{{"entries", entries_json(page.entries)}, {"latestAnchor", page.latest_anchor}}.dump();
}

std::string snapshot_page_json(const SnapshotSlice& slice) {
  return Json{{"entries", entries_json(slice.entries)},
              {"nextCursor", or_null(slice.next_cursor)},
              {"anchor", slice.anchor}}
      .dump();
}

std::string roots_page_json(const std::vector<FakeDriveClient>& roots, std::int64_t as_of) {
  auto list = Json::array();
  for (const auto& root : roots) {
    list.push_back(Json{{"accountId", root.id}, {"name", root.name}, {"defaultFolderId", or_null(root.default_folder_id)}});
  }
  return Json{{"roots", std::move(list)}, {"asOf", as_of}}.dump();
}

}  // namespace tq::testing
