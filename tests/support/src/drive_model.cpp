/*
 * Keeps clients and their trees of folders and documents in memory, next to a numbered feed of
 * every change made to them. An edit checks its arguments first and throws std::invalid_argument
 * if it refuses; then it changes the state, appends a feed entry and returns that entry's number.
 * A reader takes a snapshot of one client's tree page by page and then follows the feed from the
 * snapshot's anchor. Nothing here locks, so threads that share a model must take turns.
 */
#include "drive_model.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tq/base/time.hpp"

namespace tq::testing {
namespace {

std::string now_text() { return base::format_rfc3339(std::chrono::system_clock::now()); }

// Hidden and archived are independent, and either one takes the client out of the drive.
bool in_drive(const FakeDriveClient& client) { return client.visible && !client.archived; }

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument("FakeDrive: " + why); }

// "s<snapshot number>/<offset>": contains a "/", so a client must encode it to send it back.
std::string cursor_text(std::size_t snapshot, std::size_t offset) {
  return "s" + std::to_string(snapshot) + "/" + std::to_string(offset);
}

std::optional<std::size_t> number_at(std::string_view text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be the number: "12x" stops early and is refused, as are an empty text
  // and a number too large for the type.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// The snapshot number and offset of a cursor this model made.
std::optional<std::pair<std::size_t, std::size_t>> read_cursor(std::string_view cursor) {
  // "s2/50" reads as snapshot 2, offset 50. The leading "s" puts the slash at index 1 or later, so
  // slash - 1 below cannot wrap.
  const auto slash = cursor.find('/');
  if (!cursor.starts_with('s') || slash == std::string_view::npos) return std::nullopt;
  const auto snapshot = number_at(cursor.substr(1, slash - 1));
  const auto offset = number_at(cursor.substr(slash + 1));
  if (!snapshot || !offset) return std::nullopt;
  return std::pair{*snapshot, *offset};
}

}  // namespace

// Throws for an unknown id, so some callers use it purely as an existence check and drop the
// result.
FakeDriveClient& DriveModel::client(std::string_view account_id) {
  const auto found = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const FakeDriveClient& client) { return client.id == account_id; });
  if (found == clients_.end()) refuse("no client " + std::string(account_id));
  return *found;
}

// position_ maps an id to its index in items_. Whatever shifts items_ has to rebuild that map, as
// trash_item() does.
const DriveModel::StoredItem* DriveModel::find_item(std::string_view item_id) const {
  const auto found = position_.find(item_id);
  return found == position_.end() ? nullptr : &items_[found->second];
}

DriveModel::StoredItem& DriveModel::stored(std::string_view item_id) {
  const auto found = position_.find(item_id);
  if (found == position_.end()) refuse("no item " + std::string(item_id));
  return items_[found->second];
}

// An absent parent is the top of the client and passes at once. Otherwise the parent must be a
// folder of that very client.
void DriveModel::check_parent(const std::string& account_id, const std::optional<std::string>& parent_id,
                              const std::optional<std::string>& moving) const {
  if (!parent_id) return;
  const auto* parent = find_item(*parent_id);
  if (parent == nullptr || !parent->item.is_folder || parent->item.account_id != account_id) {
    refuse("no folder " + *parent_id + " in client " + account_id);
  }
  if (!moving) return;
  // The subtree includes the moved item itself. If folder a holds folder b, moving a under b is
  // refused because b is among a and b. A loop like that would be cut off from the top, and walks
  // from the top would no longer reach it.
  const auto inside = subtree_ids(*find_item(*moving));
  if (std::find(inside.begin(), inside.end(), *parent_id) != inside.end()) {
    refuse("cannot move " + *moving + " into itself");
  }
}

// Lists a folder before what is in it, and siblings in the order items_ holds them. The recursion
// ends because check_parent() keeps folders from containing themselves.
void DriveModel::walk(const ChildLists& children, const std::optional<std::string>& parent_id,
                      std::vector<const StoredItem*>& out) {
  const auto listed = children.find(parent_id);
  if (listed == children.end()) return;
  for (const auto* stored : listed->second) {
    out.push_back(stored);
    if (stored->item.is_folder) walk(children, stored->item.id, out);
  }
}

// One pass over every item, then a walk of the client's own: a snapshot reads a client's tree
// whole, and the model may hold many clients.
void DriveModel::collect_tree(std::string_view account_id, const std::optional<std::string>& parent_id,
                              std::vector<const StoredItem*>& out) const {
  ChildLists children;
  for (const auto& stored : items_) {
    // Items at the top level are gathered under the absent parent, which is the key tree_of()
    // starts from.
    if (stored.item.account_id == account_id) children[stored.item.parent_id].push_back(&stored);
  }
  walk(children, parent_id, out);
}

std::vector<const DriveModel::StoredItem*> DriveModel::tree_of(std::string_view account_id) const {
  std::vector<const StoredItem*> tree;
  collect_tree(account_id, std::nullopt, tree);
  return tree;
}

// Returns copies of the ids, with the top one first, so the list stays usable while the caller
// changes or erases the items.
std::vector<std::string> DriveModel::subtree_ids(const StoredItem& top) const {
  std::vector<const StoredItem*> under;
  collect_tree(top.item.account_id, top.item.id, under);
  std::vector<std::string> ids{top.item.id};
  for (const auto* stored : under) ids.push_back(stored->item.id);
  return ids;
}

// changes_after() finds its start by position, so numbers have to run without gaps from 1 and
// entries must stay in the feed: the one with number n sits at index n - 1.
std::int64_t DriveModel::append(FakeDriveEntry entry) {
  entry.seq = latest_anchor() + 1;
  feed_.push_back(std::move(entry));
  return feed_.back().seq;
}

// The client is described as an item whose id and account id are both its own. The caller passes
// served, because a change of visibility has to weigh the state before the change as well.
std::int64_t DriveModel::append_client_change(const FakeDriveClient& client, std::string op, bool served) {
  return append(FakeDriveEntry{.account_id = client.id,
                               .item_kind = "account",
                               .item_id = client.id,
                               .op = std::move(op),
                               .item = FakeDriveItem{.id = client.id, .account_id = client.id, .name = client.name},
                               .occurred_at = now_text(),
                               .served = served});
}

// The entry holds a copy of the item, so callers change the item first and the feed shows it as it
// was after that change. If the client is out of the drive, the entry still takes a number but is
// marked as not served.
std::int64_t DriveModel::append_item_change(StoredItem& stored, std::string op) {
  stored.changed_at = now_text();
  stored.seq = append(FakeDriveEntry{.account_id = stored.item.account_id,
                                     .item_kind = stored.item.is_folder ? "folder" : "document",
                                     .item_id = stored.item.id,
                                     .op = std::move(op),
                                     .item = stored.item,
                                     .occurred_at = stored.changed_at,
                                     .served = in_drive(client(stored.item.account_id))});
  return stored.seq;
}

std::int64_t DriveModel::add_client(FakeDriveClient client) {
  if (client.id.empty()) refuse("a client needs an id");
  if (std::any_of(clients_.begin(), clients_.end(), [&](const FakeDriveClient& known) { return known.id == client.id; })) {
    refuse("client " + client.id + " exists");
  }
  clients_.push_back(std::move(client));
  return append_client_change(clients_.back(), "created", in_drive(clients_.back()));
}

std::int64_t DriveModel::rename_client(std::string_view account_id, std::string name) {
  auto& renamed = client(account_id);
  renamed.name = std::move(name);
  return append_client_change(renamed, "renamed", in_drive(renamed));
}

std::int64_t DriveModel::set_visible(std::string_view account_id, bool visible) {
  auto& changed = client(account_id);
  if (changed.visible == visible) refuse("client " + changed.id + (visible ? " is visible" : " is hidden"));
  const bool was_in_drive = in_drive(changed);
  changed.visible = visible;
  // The change is served if the client was in the drive before or after it. Hiding an active
  // client is therefore announced although the client is now gone, while showing an archived one
  // is not, since it was out of the drive both times.
  return append_client_change(changed, visible ? "subtree_granted" : "subtree_revoked",
                              was_in_drive || in_drive(changed));
}

std::int64_t DriveModel::set_archived(std::string_view account_id, bool archived) {
  auto& changed = client(account_id);
  if (changed.archived == archived) refuse("client " + changed.id + (archived ? " is archived" : " is active"));
  const bool was_in_drive = in_drive(changed);
  changed.archived = archived;
  // Archiving looks to a reader just like losing access, so it uses the same two operations as
  // set_visible(), with the sense reversed.
  return append_client_change(changed, archived ? "subtree_revoked" : "subtree_granted",
                              was_in_drive || in_drive(changed));
}

std::int64_t DriveModel::add_item(FakeDriveItem item) {
  if (item.id.empty()) refuse("an item needs an id");
  if (find_item(item.id) != nullptr) refuse("item " + item.id + " exists");
  client(item.account_id);
  check_parent(item.account_id, item.parent_id);
  // The size before the push is the index the item is about to get. The id has to be read here,
  // because the next line moves the item away.
  position_.emplace(item.id, items_.size());
  items_.push_back(StoredItem{.item = std::move(item)});
  return append_item_change(items_.back(), "created");
}

std::int64_t DriveModel::rename_item(std::string_view item_id, std::string name) {
  auto& renamed = stored(item_id);
  renamed.item.name = std::move(name);
  return append_item_change(renamed, "renamed");
}

std::int64_t DriveModel::move_item(std::string_view item_id, std::optional<std::string> parent_id) {
  auto& moved = stored(item_id);
  check_parent(moved.item.account_id, parent_id, moved.item.id);
  moved.item.parent_id = std::move(parent_id);
  return append_item_change(moved, "moved");
}

std::int64_t DriveModel::move_to_client(std::string_view item_id, std::string account_id,
                                        std::optional<std::string> parent_id) {
  auto& moved = stored(item_id);
  client(account_id);
  // Has to run before the account ids change, since the subtree is found by the item's present
  // client.
  check_parent(account_id, parent_id, moved.item.id);
  // The list of ids is complete before the first item changes. Items below the moved one keep
  // their parents and get no feed entry of their own; the single "moved" entry names the top item,
  // already under its new client.
  for (const auto& id : subtree_ids(moved)) stored(id).item.account_id = account_id;
  moved.item.parent_id = std::move(parent_id);
  return append_item_change(moved, "moved");
}

std::int64_t DriveModel::replace_content(std::string_view item_id, std::int64_t size, std::string sha256) {
  auto& replaced = stored(item_id);
  if (replaced.item.is_folder) refuse(replaced.item.id + " is a folder");
  replaced.item.size = size;
  replaced.item.sha256 = std::move(sha256);
  // FakeDrive compares this revision with a save's if_match, so a save based on the older content
  // no longer matches. Renames and moves leave it alone.
  ++replaced.item.content_rev;
  return append_item_change(replaced, "content_changed");
}

std::int64_t DriveModel::set_read_only(std::string_view item_id, bool read_only) {
  auto& changed = stored(item_id);
  changed.item.read_only = read_only;
  return append_item_change(changed, "metadata_changed");
}

std::int64_t DriveModel::trash_item(std::string_view item_id) {
  auto& trashed = stored(item_id);
  // Recorded while the item still exists, since the entry copies it. One entry covers a folder and
  // everything below it.
  const auto seq = append_item_change(trashed, "trashed");
  const auto gone = subtree_ids(trashed);
  const std::set<std::string> gone_set(gone.begin(), gone.end());
  std::erase_if(items_, [&](const StoredItem& stored) { return gone_set.contains(stored.item.id); });
  // Erasing shifts the items behind the gap: with the second of three removed, the third goes from
  // index 2 to 1. The old positions would point at the wrong items, so the map is built anew.
  position_.clear();
  for (std::size_t at = 0; at < items_.size(); ++at) position_.emplace(items_[at].item.id, at);
  return seq;
}

// The floor only rises; a lower value has no effect. It may equal the head, where a reader that is
// up to date still gets an answer, but past the head no anchor would be valid.
void DriveModel::raise_floor(std::int64_t floor) {
  if (floor > latest_anchor()) refuse("the floor cannot pass the head of the feed");
  floor_ = std::max(floor_, floor);
}

// The anchor is the last number the reader has seen. One below the floor or past the head gives
// none.
std::optional<FeedPage> DriveModel::changes_after(std::int64_t anchor, std::size_t page_size) const {
  if (anchor < floor_ || anchor > latest_anchor()) return std::nullopt;
  FeedPage page{.latest_anchor = latest_anchor()};
  for (auto next = feed_.begin() + anchor; next != feed_.end(); ++next) {
    if (!next->served) continue;
    page.entries.push_back(*next);
    if (page.entries.size() == page_size) {
      // A full page ends at its last entry so that the next call goes on from there. With numbers
      // 1 to 5, number 3 not served and pages of two, anchor 1 gives 2 and 4 with anchor 4; the
      // next call gives 5. A page that does not fill keeps the head as its anchor, which also
      // carries the reader past unserved entries at the end.
      page.latest_anchor = next->seq;
      break;
    }
  }
  return page;
}

// Copies the items, so edits made while a reader is paging do not alter the pages to come; they
// show up in the feed after the anchor. Each entry carries the number of the item's own last
// change, with "created" as its operation.
DriveModel::Snapshot DriveModel::take_snapshot(std::string_view account_id) const {
  Snapshot snapshot{.account_id = std::string(account_id), .anchor = latest_anchor()};
  for (const auto* stored : tree_of(account_id)) {
    snapshot.entries.push_back(FakeDriveEntry{.seq = stored->seq,
                                              .account_id = stored->item.account_id,
                                              .item_kind = stored->item.is_folder ? "folder" : "document",
                                              .item_id = stored->item.id,
                                              .op = "created",
                                              .item = stored->item,
                                              .occurred_at = stored->changed_at});
  }
  return snapshot;
}

std::expected<SnapshotSlice, SnapshotRefusal> DriveModel::snapshot_page(std::string_view account_id,
                                                                        const std::optional<std::string>& cursor,
                                                                        std::size_t page_size) {
  const auto known = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const FakeDriveClient& client) { return client.id == account_id; });
  if (known == clients_.end()) return std::unexpected(SnapshotRefusal::unknown_client);
  // Checked for every page, so a client that is hidden or archived halfway through is refused on
  // the next one even with a good cursor.
  if (!in_drive(*known)) return std::unexpected(SnapshotRefusal::not_in_drive);

  // Snapshots are numbered from 1, so this is the number of the one about to be pushed; a cursor
  // replaces it with its own.
  std::size_t number = snapshots_.size() + 1;
  std::size_t offset = 0;
  if (cursor) {
    const auto position = read_cursor(*cursor);
    if (!position || position->first == 0 || position->first > snapshots_.size()) {
      return std::unexpected(SnapshotRefusal::unknown_cursor);
    }
    std::tie(number, offset) = *position;
  } else {
    snapshots_.push_back(take_snapshot(account_id));
  }
  const auto& snapshot = snapshots_[number - 1];
  // Keeps a cursor from being used for another client. An offset equal to the size is allowed and
  // gives an empty page.
  if (snapshot.account_id != account_id || offset > snapshot.entries.size()) {
    return std::unexpected(SnapshotRefusal::unknown_cursor);
  }

  const auto end = std::min(snapshot.entries.size(), offset + page_size);
  const auto first = snapshot.entries.begin();
  SnapshotSlice slice{.entries = std::vector<FakeDriveEntry>(first + static_cast<std::ptrdiff_t>(offset),
                                                             first + static_cast<std::ptrdiff_t>(end)),
                      .anchor = snapshot.anchor};
  // Five entries in pages of two give the cursors "s1/2" and "s1/4" for the first snapshot, then a
  // last page of one entry without a cursor. An empty tree gives a single empty page that still
  // has its anchor.
  if (end < snapshot.entries.size()) slice.next_cursor = cursor_text(number, end);
  return slice;
}

std::vector<FakeDriveClient> DriveModel::roots(bool include_archived) const {
  std::vector<FakeDriveClient> listed;
  for (const auto& client : clients_) {
    // Asking for archived clients does not bring back hidden ones.
    if (client.visible && (include_archived || !client.archived)) listed.push_back(client);
  }
  return listed;
}

// Hands out a copy, so a caller can keep it across later edits, but it does not follow them.
std::optional<FakeDriveItem> DriveModel::item(std::string_view item_id) const {
  const auto* found = find_item(item_id);
  if (found == nullptr) return std::nullopt;
  return found->item;
}

// Does not look at visibility: a hidden client's items are listed too, and an unknown client
// simply has none.
std::vector<FakeDriveItem> DriveModel::items_of(std::string_view account_id) const {
  std::vector<FakeDriveItem> items;
  for (const auto* stored : tree_of(account_id)) items.push_back(stored->item);
  return items;
}

}  // namespace tq::testing
