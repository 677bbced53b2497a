#pragma once

// The values the Store reads and answers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tq/syncstate/node_kind.hpp"

namespace tq::syncstate {

// One `nodes` row as the Finder projection reads it.
struct ItemRow {
  std::string remote_id;
  // The parent row's remote_id; none for a client root.
  std::optional<std::string> parent_id = std::nullopt;
  std::string account_id;
  NodeKind kind = NodeKind::account_root;  // never `account`
  std::string name;                        // as stored
  std::optional<std::int64_t> size = std::nullopt;
  std::optional<std::string> etag = std::nullopt;
  bool read_only = false;
  std::string updated_at;
  std::optional<std::string> modified_at = std::nullopt;
  std::int64_t node_id = 0;
};

// An item's in-flight upload session.
struct UploadSessionRow {
  std::string upload_id;
  std::string sha256;  // lower-case hex of the bytes sent
  std::int64_t size = 0;
  // None in rows written before schema 3.
  std::optional<std::int64_t> declared_size = std::nullopt;
};

// The counts the heartbeat reports.
struct StoreHealth {
  std::uint32_t unsynced = 0;
  std::uint32_t uploads = 0;
  std::uint32_t items = 0;
  bool listing_pending = false;
};

// What applying one change or a batch did: ids whose Finder item was created or altered (or
// whose shown name or date may have changed), and ids whose row is gone, in the order produced.
struct ChangeEffect {
  std::vector<std::string> changed;
  std::vector<std::string> deleted;

  void append(ChangeEffect other);
  friend bool operator==(const ChangeEffect&, const ChangeEffect&) = default;
};

// A change of a batch that was left out because it cannot be applied to its client's tree.
struct LeftOutChange {
  std::int64_t seq = 0;
  std::string item_id;
  std::string reason;  // the refusal's display text
};

// The values of one row to insert.
struct NodeRow {
  std::optional<std::int64_t> parent_node = std::nullopt;
  std::string account_id;
  std::string name;
  std::optional<std::string> remote_id = std::nullopt;
  std::optional<std::string> etag = std::nullopt;
  std::optional<std::int64_t> size = std::nullopt;
  std::optional<std::vector<std::uint8_t>> sha256 = std::nullopt;
  bool read_only = false;
  bool local_dirty = false;
  PinState pin_state = PinState::unpinned;
  Hydration hydration = Hydration::dataless;
  NodeKind kind = NodeKind::document;
};

// A row as it stood at one moment: a row made later has another node id, one changed later
// another stamp.
struct RowStamp {
  std::int64_t node_id = 0;
  std::string updated_at;
  friend bool operator==(const RowStamp&, const RowStamp&) = default;
};
// Rows by server id.
using RowStamps = std::map<std::string, RowStamp>;

// What removing a subtree did: the removed server ids, deepest first, and the siblings touched.
struct RemovedSubtree {
  std::vector<std::string> removed;
  std::vector<std::string> touched;
};

struct PopulateProgress {
  bool pending = false;
  std::uint64_t done = 0;   // clients applied
  std::uint64_t total = 0;  // client root rows
  friend bool operator==(const PopulateProgress&, const PopulateProgress&) = default;
};

}  // namespace tq::syncstate
