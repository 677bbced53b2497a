#pragma once

// The Drive side of the fake service as plain data: clients, their item trees, the change feed
// and the snapshots taken of it. No HTTP and no lock: FakeDrive serves it and guards it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_drive.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FeedPage {
  std::vector<FakeDriveEntry> entries{};
  std::int64_t latest_anchor = 0;
};

struct SnapshotSlice {
  std::vector<FakeDriveEntry> entries{};
  std::optional<std::string> next_cursor{};
  std::int64_t anchor = 0;
};

enum class SnapshotRefusal { unknown_client, not_in_drive, unknown_cursor };

class DriveModel {
 public:
  // Each change appends one entry and answers its seq; see FakeDrive for what each does and
  // when it throws std::invalid_argument.
  std::int64_t add_client(FakeDriveClient client);
  std::int64_t rename_client(std::string_view account_id, std::string name);
  std::int64_t set_visible(std::string_view account_id, bool visible);
  std::int64_t set_archived(std::string_view account_id, bool archived);
  std::int64_t add_item(FakeDriveItem item);
  std::int64_t rename_item(std::string_view item_id, std::string name);
  std::int64_t move_item(std::string_view item_id, std::optional<std::string> parent_id);
  std::int64_t move_to_client(std::string_view item_id, std::string account_id,
                              std::optional<std::string> parent_id);
  std::int64_t replace_content(std::string_view item_id, std::int64_t size, std::string sha256);
  std::int64_t set_read_only(std::string_view item_id, bool read_only);
  std::int64_t trash_item(std::string_view item_id);
  void raise_floor(std::int64_t floor);

  // The served entries after `anchor`, at most `page_size`; none when the anchor is below the
  // floor or beyond the head.
  std::optional<FeedPage> changes_after(std::int64_t anchor, std::size_t page_size) const;
  // The first page of a new snapshot when `cursor` is none, else the page the cursor names.
  std::expected<SnapshotSlice, SnapshotRefusal> snapshot_page(std::string_view account_id,
                                                              const std::optional<std::string>& cursor,
                                                              std::size_t page_size);
  // Visible clients in the order added, archived ones only when asked for.
  std::vector<FakeDriveClient> roots(bool include_archived) const;

  std::int64_t latest_anchor() const { return static_cast<std::int64_t>(feed_.size()); }
  const std::vector<FakeDriveEntry>& feed() const { return feed_; }
  const std::vector<FakeDriveClient>& clients() const { return clients_; }
  std::optional<FakeDriveItem> item(std::string_view item_id) const;
  std::vector<FakeDriveItem> items_of(std::string_view account_id) const;

 private:
  struct StoredItem {
    FakeDriveItem item{};
    std::int64_t seq = 0;  // of its last change
    std::string changed_at{};
  };
  struct Snapshot {
    std::string account_id{};
    std::int64_t anchor = 0;
    std::vector<FakeDriveEntry> entries{};
  };

  FakeDriveClient& client(std::string_view account_id);
  StoredItem& stored(std::string_view item_id);
  const StoredItem* find_item(std::string_view item_id) const;
  // Throws unless `parent_id` names a folder of the client outside `moving` (when given).
  void check_parent(const std::string& account_id, const std::optional<std::string>& parent_id,
                    const std::optional<std::string>& moving = std::nullopt) const;
  // The client's items under `parent_id` (none: the top level), each followed by its subtree.
  void collect_tree(std::string_view account_id, const std::optional<std::string>& parent_id,
                    std::vector<const StoredItem*>& out) const;
  std::vector<const StoredItem*> tree_of(std::string_view account_id) const;
  // A client's items by their parent, each list in the order added.
  using ChildLists = std::map<std::optional<std::string>, std::vector<const StoredItem*>>;
  static void walk(const ChildLists& children, const std::optional<std::string>& parent_id,
                   std::vector<const StoredItem*>& out);
  std::vector<std::string> subtree_ids(const StoredItem& top) const;

  std::int64_t append_client_change(const FakeDriveClient& client, std::string op, bool served);
  std::int64_t append_item_change(StoredItem& stored, std::string op);
  std::int64_t append(FakeDriveEntry entry);
  Snapshot take_snapshot(std::string_view account_id) const;

  std::vector<FakeDriveClient> clients_;  // in the order added
  std::vector<StoredItem> items_;         // in the order added
  std::map<std::string, std::size_t, std::less<>> position_;  // an item's place in items_
  std::vector<FakeDriveEntry> feed_;      // feed_[i].seq == i + 1
  std::int64_t floor_ = 0;
  std::vector<Snapshot> snapshots_;  // a cursor names one by its position
};

}  // namespace tq::testing
