#pragma once

// The wire records of the service's "/drive/" endpoints: a page of the change feed, a page of
// one client's snapshot, and the list of clients the staff member may see. The core only reads
// them; how they are read is drive_records_json.hpp's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tq/syncstate/node_kind.hpp"
#include "tq/syncstate/server_change.hpp"

namespace tq::api {

// An item's state after a change. Every key may be missing.
struct DriveSnapshot {
  std::string name;
  std::optional<std::string> parent_id;  // none: at the top level of its client
  std::optional<std::int64_t> size;      // bytes; "size", or "sizeBytes" as some services send it
  std::optional<std::string> sha256;     // hexadecimal text as sent
  std::int64_t content_rev = 0;
  bool read_only = false;

  friend bool operator==(const DriveSnapshot&, const DriveSnapshot&) = default;
};

// One change in the feed, or one item of a snapshot.
struct ChangeEntry {
  std::int64_t seq = 0;
  std::string account_id;
  syncstate::NodeKind item_kind = syncstate::NodeKind::document;
  std::string item_id;
  // Any text the service may add later reads as ServerOp::other.
  syncstate::ServerOp op = syncstate::ServerOp::other;
  DriveSnapshot snapshot;
  std::optional<std::string> occurred_at;  // as sent; normally an RFC 3339 time

  // The change as the store applies it. "occurredAt" becomes `modified_at` in UTC with exactly
  // three fraction digits ("2026-03-04T03:06:07.123Z", further digits dropped); text that is
  // not an RFC 3339 time once white space is trimmed gives none, and the change is kept.
  syncstate::ServerChange to_server_change() const;
};

// An entry of a page that did not read as a ChangeEntry: what could be read of it, and why.
// Only the Drive's own page reader (drive_page_reader.hpp) keeps such entries.
struct UnreadEntry {
  std::size_t position = 0;  // its place among the page's entries, counting both kinds
  std::optional<std::int64_t> seq;
  std::optional<std::string> account_id;
  std::optional<std::string> item_id;
  std::string error;  // the reader's text, which quotes nothing of the entry
};

// GET "/drive/changes": the next changes after the anchor asked for.
struct ChangesPage {
  std::vector<ChangeEntry> entries;
  std::int64_t latest_anchor = 0;  // the feed position this page brings the reader to
  std::vector<UnreadEntry> unread = {};  // by position
};

// GET "/drive/snapshot": one page of a client's current items.
struct SnapshotPage {
  std::vector<ChangeEntry> entries;
  std::optional<std::string> next_cursor;  // none on the last page; may be present and empty
  std::int64_t anchor = 0;                 // where the feed resumes after this page
  std::vector<UnreadEntry> unread = {};    // by position
};

// One client whose folder the staff member may see; its id is also its root folder's id.
struct DriveRoot {
  std::string account_id;
  std::string name;
  std::optional<std::string> default_folder_id;  // carried along; the Drive does not use it
};

// GET "/drive/roots".
struct RootsPage {
  std::vector<DriveRoot> roots;
  std::optional<std::int64_t> as_of;  // the feed position at which the list was taken
};

}  // namespace tq::api
