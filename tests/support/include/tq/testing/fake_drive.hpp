#pragma once

// A model of the service's Drive side, installed on a FakeFirm:
//
//   GET {prefix}/drive/changes?anchor=N                 the feed after N, in pages
//   GET {prefix}/drive/snapshot?accountId=ID[&cursor=C] one client's items, in pages
//   GET {prefix}/drive/roots?includeArchived=B          the clients the staff member sees
//
// and the documents and folders paths through which the Drive is edited:
//
//   PATCH  {prefix}/documents/folders/{id}       {"name"}: renames a folder, answers {"id"}
//   PATCH  {prefix}/documents/{id}               {"name"}: renames a document, answers {"id","name"}
//   POST   {prefix}/documents/folders/{id}/move  {"parentId"}: the nil UUID is the client's top level
//   DELETE {prefix}/documents/folders/{id}, {prefix}/documents/{id}   trashes the item: 204
//   POST   {prefix}/documents/folders            creates a folder ({"parentId","name"} or
//                                                {"accountId","name",...}) named "folder-<n>";
//                                                409 for a sibling of the same name, letter
//                                                case ignored
//   GET    {prefix}/documents/folders?accountId=ID   the client's folders
//   GET    {prefix}/documents/{id}/content       the bytes given to set_content, with the
//                                                item's digest as "X-Content-SHA256"; one
//                                                "Range: bytes=a-b" is answered 206
//   POST   {prefix}/desktop/devices/{id}/heartbeat   the reply set by answer_heartbeats ({})
//
// and, once serve_uploads_of a FakeDocuments on the same firm, POST
// {prefix}/documents/{id}/move {"folderId"} (a document needs a folder), the content-version
// check (If-Match must be the document's current revision in double quotes, else 412; checked
// again as the version lands, else the session settles "rejected_conflict") and promoted
// upload sessions becoming new documents ("created", revision 1) or new contents
// ("content_changed") of a document still at the session's revision, whose uploaded bytes
// the content downloads answer from then on (kept in memory). Each accepted edit appends its
// entry to the feed, as the service echoes it. An edit of a read-only item is refused 403, of
// an unknown one 404; a move out of the client or under the moved folder 400. Ids in paths
// are compared as sent. Do not install a FakeFolders beside it: both answer the folders paths.
//
// `prefix` is the path of the Transport's base URL ("/v1" for "https://127.0.0.1:PORT/v1").
//
// The service holds clients, each with a tree of folders and documents, and one change feed.
// Every change made through the hooks below appends one entry to the feed under the next
// sequence number (1, 2, ...) and answers that number. Staff visibility is per client: a client
// is "in the Drive" while it is visible and not archived. Entries of a client that is in the
// Drive neither before nor after the change are kept but never served, so the feed a staff
// member reads skips them; the entry that takes a client out of the Drive (subtree_revoked) is
// served. Client-level entries have the item kind "account" and the client's id as item id.
//
// The feed: a page holds up to the page size of served entries after the anchor, in order, and
// "latestAnchor" is the seq of the last entry it looked at (the feed's head once it reached the
// end). An anchor below the floor, or beyond the head, is answered 410; a missing or malformed
// anchor 400.
//
// A snapshot is taken whole when its first page is asked for: the client's items, parents
// before their children, each as a "created" entry under the seq of its last change; every page
// of it answers the feed position at which it was taken as "anchor". "nextCursor" is opaque to
// the client (it needs percent-encoding). Unknown client 404, a client not in the Drive 403, an
// unknown cursor or one of another client 400.
//
// Hooks may be called from any thread, also while the handlers run on the server's threads;
// the model is guarded by one lock, never held while a reply is sent. A hook given something
// the model cannot do (an unknown id, an id used twice, a parent in another client or inside
// the moved folder) throws std::invalid_argument: that is a fault of the test, not a reply.
// The handlers keep the model alive after the FakeDrive is gone; install at most one per
// FakeFirm, until its reset() removes them. What was asked is in the FakeFirm's journal.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeDriveClient {
  std::string id{};
  std::string name{};
  bool visible = true;  // to the staff member
  bool archived = false;
  std::optional<std::string> default_folder_id{};

  friend bool operator==(const FakeDriveClient&, const FakeDriveClient&) = default;
};

struct FakeDriveItem {
  std::string id{};
  std::string account_id{};
  std::optional<std::string> parent_id{};  // none: at the client's top level
  bool is_folder = false;
  std::string name{};
  std::optional<std::int64_t> size{};  // documents only
  std::optional<std::string> sha256{};
  std::int64_t content_rev = 0;
  bool read_only = false;

  friend bool operator==(const FakeDriveItem&, const FakeDriveItem&) = default;
};

// One entry of the feed as the service recorded it.
struct FakeDriveEntry {
  std::int64_t seq = 0;
  std::string account_id{};
  std::string item_kind{};  // "account", "folder" or "document"
  std::string item_id{};
  std::string op{};
  // The item after the change; for a client-level entry the client's id and name only.
  FakeDriveItem item{};
  std::string occurred_at{};  // RFC 3339, UTC
  bool served = true;         // whether a staff member's feed carries it
};

class FakeDrive {
 public:
  FakeDrive(FakeFirm& firm, std::string api_prefix);
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;
  ~FakeDrive();

  // Clients. "created", "renamed", subtree_revoked / subtree_granted, all client-level.
  std::int64_t add_client(FakeDriveClient client);
  std::int64_t rename_client(std::string_view account_id, std::string name);
  std::int64_t revoke(std::string_view account_id);  // the client must be visible
  std::int64_t grant(std::string_view account_id);   // the client must be hidden
  // Archiving takes the client out of the Drive (subtree_revoked) when it is in it; bringing it
  // back puts it in again (subtree_granted). A hidden client's entry is not served.
  std::int64_t set_archived(std::string_view account_id, bool archived);

  // Items. "created" (the parent must be a folder of the same client), "renamed", "moved",
  // "content_changed" (the content revision goes up by one), "metadata_changed", "trashed"
  // (the item leaves the model with everything under it, in one entry).
  std::int64_t add_item(FakeDriveItem item);
  std::int64_t rename_item(std::string_view item_id, std::string name);
  std::int64_t move_item(std::string_view item_id, std::optional<std::string> parent_id);
  // A move into another client, as the staff hub makes it: one "moved" entry under the new
  // client; the item and everything under it belong to that client from then on.
  std::int64_t move_to_client(std::string_view item_id, std::string account_id,
                              std::optional<std::string> parent_id);
  std::int64_t replace_content(std::string_view item_id, std::int64_t size, std::string sha256);
  std::int64_t set_read_only(std::string_view item_id, bool read_only);
  std::int64_t trash_item(std::string_view item_id);

  // Serves the document moves, content versions and promoted uploads of `documents` (above).
  // `after_promotion` runs once a promoted upload is the drive's document, before the
  // completion that promoted it is answered: a test holds that answer there.
  void serve_uploads_of(FakeDocuments& documents, FakeDocuments::PromotedHook after_promotion = {});
  // The bytes a content download answers for the document, whatever its recorded size and
  // digest (so that a test can serve bytes that do not match); no feed entry.
  void set_content(std::string_view item_id, std::string bytes);
  // The same with `size` zero bytes, made while they are sent and never held whole, for
  // documents too large to keep in memory; a Range header is not honoured for them.
  void set_zero_content(std::string_view item_id, std::size_t size);
  // How heartbeats are answered from now on.
  void answer_heartbeats(Reply reply);

  // Anchors below `floor` are answered 410 from now on; the floor never goes down, nor above
  // the head.
  void raise_floor(std::int64_t floor);
  // Entries per feed page and items per snapshot page (at least 1; 100 each at the start).
  void set_feed_page_size(std::size_t entries);
  void set_snapshot_page_size(std::size_t items);
  // Snapshot requests for the client are answered `status` (with a short text) until the
  // failure is cleared with none.
  void fail_snapshots_of(std::string account_id, std::optional<int> status);
  // While held, a feed request is answered with the page as the feed stood when the request was
  // taken, but only once released: a test changes the Drive between the two. Ending the hold
  // releases every answer still held.
  void hold_feed_answers(bool held);
  // Releases the feed answers held now; those taken later wait while the hold lasts.
  void release_feed_answers();
  // The feed answers waiting to be released.
  std::size_t held_feed_answers() const;

  // The seq of the last entry; 0 before any change.
  std::int64_t latest_anchor() const;
  // Copies: the whole feed, served or not, in order; the clients in the order added; one item;
  // a client's items, parents before their children.
  std::vector<FakeDriveEntry> feed() const;
  std::vector<FakeDriveClient> clients() const;
  std::optional<FakeDriveItem> item(std::string_view item_id) const;
  std::vector<FakeDriveItem> items_of(std::string_view account_id) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tq::testing
