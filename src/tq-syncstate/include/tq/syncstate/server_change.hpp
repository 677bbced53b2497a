#pragma once

// One change of one Drive item as the service reported it, in the feed or in a snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tq/syncstate/node_kind.hpp"

namespace tq::syncstate {

// What happened to the item. `other` stands for any text the service may add later: such a
// change is carried along and applied as a no-op.
enum class ServerOp {
  created,
  renamed,
  moved,
  content_changed,
  metadata_changed,
  trashed,
  restored,
  subtree_revoked,
  subtree_granted,
  other,
};

// Exact, case-sensitive match of the feed texts; never fails.
ServerOp server_op_from_text(std::string_view text);

// The item's state after the change.
struct Snapshot {
  std::string name;                      // exactly as the service sent it
  std::optional<std::string> parent_id;  // absent at the top level of its client
  std::optional<std::int64_t> size;
  std::optional<std::string> sha256;  // hexadecimal text
  std::int64_t content_rev = 0;
  bool read_only = false;
  std::optional<std::string> modified_at;  // RFC 3339 UTC with milliseconds and "Z"
};

struct ServerChange {
  std::int64_t seq = 0;    // the feed position the delta ring files the change under
  std::string account_id;  // the client, and the id of its root folder
  std::string item_id;
  NodeKind kind = NodeKind::document;
  ServerOp op = ServerOp::other;
  Snapshot snapshot;
};

// The entity tag of an item in the state `snapshot` describes: a quoted
// "<content_rev>-<first 8 characters of sha256>". Both sides of the projection stamp it, so the
// same server state always gives the same tag.
std::string etag_for(const Snapshot& snapshot);

}  // namespace tq::syncstate
