#pragma once

// The host's replica of the domain: the items it has listed, where each stands in the tree, and
// which documents' bytes it holds. Inode numbers are handed out once and never reused while
// mounted, so a number the kernel still holds never names another item. Every member takes the
// replica's lock for a moment; none calls out while holding it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extension_calls.hpp"
#include "tq/platform/date.hpp"

namespace tq::platform::file_provider::fuse {

using Inode = std::uint64_t;
inline constexpr Inode root_inode = 1;

class KeptTimes;

// Times a program set on a file (touch -d, tar, rsync -a, cp -p).
struct FileTimes {
  Date modified{};
  Date accessed{};
};

struct Node {
  Inode inode = 0;
  // 0 once the item left the tree.
  Inode parent = 0;
  // Empty for a file or folder the extension has not taken yet.
  ItemIdentifier identifier{};
  std::string name{};
  bool is_folder = false;
  // The item as the extension last answered for it; none for a file it has not taken yet.
  std::shared_ptr<const Item> item{};
  // Excluded from sync: kept here only, as the framework keeps it.
  bool local_only = false;
  // The content version the local copy holds; none when there is no current local copy.
  std::optional<std::vector<std::uint8_t>> local_version{};
  // The local copy holds bytes the extension has not taken yet.
  bool dirty = false;
  // Counts the writes to the local copy, so that bytes written while a send ran stay dirty.
  std::uint64_t writes = 0;
  // The edit mark (Replica::edit_mark) of the last edit made here that the node took.
  std::uint64_t edited_at = 0;
  // Of a folder: moves and renames of its children, into it or out of it, sent and not answered
  // yet, and the edit mark of the last answered. The name the Drive gives each child depends on
  // its siblings', and the service makes a move under another name in two steps: what a listing
  // or change batch read meanwhile tells of the children may be a step on the way.
  unsigned child_edits_in_flight = 0;
  std::uint64_t child_edited_at = 0;
  Date created_here{};
  // When the bytes were last written here, and when they or their times last changed here:
  // the file's mtime and ctime until the service's next version, since programs decide
  // "changed" by stat.
  std::optional<Date> written_at{};
  std::optional<Date> changed_at{};
  // The name a program gave the item here, where the folder shows it under another (the Drive's
  // name for one of two documents of one exact name, or a name the service settled on): the
  // item answers to it too while it stays in its folder, so that what a program just made does
  // not vanish under it.
  std::optional<std::string> kept_name{};
  // The node shows the name a program gave it here, which the provider keeps local (a
  // temporary name it does not sync): the item keeps its own name on the service, and that
  // name is free here for a new file.
  bool name_held = false;
  // The node shows where the user moved it, a move the service has yet to make
  // (PendingFile::moving_from): listings and change passes leave it there.
  bool place_held = false;
  // Descriptors open on the item; a removed item stays reachable through them until the last
  // is closed, as on any local file system.
  int open_handles = 0;
  // Taken out of the tree by an edit here (Replica::detach): what is written through a
  // descriptor still open on it goes nowhere. A document the service's changes took out of
  // sight is still there, and what is written to it is its next version.
  bool removed_here = false;
  // Those of them that changed the bytes since they were opened or last closed: while one
  // does, the bytes may be half its save, and no other writer's close sends them.
  int changing_writers = 0;
  // Counts the saves of the node that someone else's save overtook: an open file that was
  // open when one was, holds bytes based on a version the service no longer has.
  std::uint64_t overtaken_saves = 0;
  // Times set here, shown in place of the item's for as long as the bytes they were set on
  // stay: a write here, or another version taken from the service, drops them. The service
  // keeps no time a program sets, so without them every copy that compares times (rsync -a)
  // would send the file again. Those set on a version the service has outlive the mount
  // (KeptTimes).
  std::optional<FileTimes> times_set{};

  // A file made here whose creation the provider refused for good: its bytes are kept aside,
  // and it stays where it is for the user to act on, until the user writes it again.
  bool refused = false;

  bool is_sent() const { return !identifier.empty(); }
  // A file made here holds its name against the items the service lists under it until the
  // extension takes it: the item is most often its own creation, whose answer has yet to land.
  // One refused for good yields it: no answer is coming, and the service's document shows.
  // A file whose move the service has yet to make holds the place it was moved to the same
  // way: rename() answered 0 for it, and the move's answer puts it there.
  bool holds_its_name() const { return (!is_sent() && !refused) || place_held; }
  // The local copy holds the bytes of the item's current version.
  bool has_current_copy() const {
    return dirty || local_only || (local_version && item && *local_version == item->item_version().content_version);
  }
};

// What the item lets the user do; a node the extension has not taken allows everything.
inline bool allows(const Node& node, ItemCapabilities capability) {
  return !node.item || (node.item->capabilities() & capability) == capability;
}

struct Entry {
  std::string name;
  Inode inode = 0;
  bool is_folder = false;
};

// What the kernel must forget after the replica changed outside a request.
struct KernelNotice {
  enum class Kind { entry, contents } kind = Kind::entry;
  Inode inode = 0;  // the folder of an entry, or the node whose contents changed
  std::string name;
};
using KernelNotices = std::vector<KernelNotice>;

class Replica {
 public:
  // `kept_times` holds the times set on documents in earlier mounts: a node shows them while
  // they hold, and their records go when they no longer do. Keeping new ones there, which
  // waits for the disk, is the caller's (KeptTimes::keep).
  explicit Replica(KeptTimes& kept_times);

  std::optional<Node> find(Inode inode) const;
  std::optional<Node> child(Inode folder, std::string_view name) const;
  std::optional<Inode> inode_of(const ItemIdentifier& identifier) const;
  bool is_listed(Inode folder) const;
  // A removal made here, confirmed by the extension, since `folder` was last listed: the
  // provider may now show a sibling under the removed name (a twin it had named apart), which
  // only a listing read after the removal tells.
  void vacate(Inode folder);
  bool is_vacated(Inode folder) const;
  // Sorted by name.
  std::vector<Entry> entries(Inode folder) const;
  std::size_t child_count(Inode folder) const;

  // Taken before asking the extension what it holds: a listing or change batch read after
  // this mark leaves alone what an edit made here after it changed, which is newer than
  // anything the answer can tell (an edit the extension confirmed wins over older state).
  std::uint64_t edit_mark() const;
  // A move or rename of a child of `from` into `to` (the same folder for a rename) is sent;
  // until it is answered, and for what was read before the answer, listings and change batches
  // leave the names and places of the children of both as they are (kept_in_place_locked).
  void editing(Inode from, Inode to);
  void edit_answered(Inode from, Inode to);
  // A full listing of `folder`, read after `read_at`: its children become exactly `items`,
  // apart from the files written here that the extension has not taken.
  KernelNotices replace_children(Inode folder, const Items& items, std::uint64_t read_at);
  // The working set's changes, read after `read_at`: known items move, are renamed or get new
  // contents; items new to a listed folder appear; deleted ones leave.
  KernelNotices apply(const ChangeBatch& changes, std::uint64_t read_at);
  // The items a batch left alone because an edit made here after its read changed them, where
  // it told of their deletion, or of other contents, another name or another folder than the
  // node last took: what it told may be a colleague's change newer than the edit, which no
  // later batch tells again, as the anchor has moved past it. Each is to be asked for afresh;
  // taking them forgets them.
  std::vector<ItemIdentifier> take_stale();
  // Those items as the extension answers for them now (`fresh.updated`), or that it no longer
  // holds (`fresh.deleted`), read after `read_at`. An item gone leaves the tree. One the service
  // holds under another name or in another folder than the node last took goes there, as a
  // batch takes it; so does one whose node left the tree meanwhile. Any other takes the contents the answer tells, and keeps the name and place
  // the edits here gave it, some of which may still be on their way to the service (a name
  // kept while the provider names the item apart). What an edit here changed meanwhile is left
  // for the next pass.
  KernelNotices take_fresh(const ChangeBatch& fresh, std::uint64_t read_at);
  // An item the extension could not answer for just now: asked for again after the next pass.
  void keep_stale(const ItemIdentifier& identifier);
  // Every listed folder, for listing afresh after the anchor expired.
  std::vector<Inode> listed_folders() const;
  // The folders where an item was left out, or left where it was, because a file made here
  // held its name, and that no longer holds it (its creation landed under another name, or it
  // was moved or removed): the item shows once the folder is listed again, not only at its
  // next change, which may never come.
  std::vector<Inode> folders_to_list_again();
  // An item the service still lists that the tree no longer shows (a document a rename
  // replaced, whose deletion the service has yet to make): no listing or change places it.
  void hide(const ItemIdentifier& identifier);
  // An item the user removed here that the service still lists (what a creation made after
  // its file was removed, until its deletion is made): no listing or change places it, and a
  // node that shows it leaves the tree now.
  KernelNotices unlist(const ItemIdentifier& identifier);
  // The item that replaced such a document, which the provider may name apart from it while
  // both are on the service: shown under `name`, the name the user gave it, until the
  // deletion is made or the user renames it (move_local).
  KernelNotices show_as(const ItemIdentifier& identifier, std::string name);
  // The deletion is made. Someone who renamed the item at the service meanwhile named it for
  // good: it shows under that name now, as no later change tells of the rename again.
  KernelNotices drop_shown_name(const ItemIdentifier& identifier);
  // The same, with the item, as the extension now answers for it, shown at once under its own
  // name: the document it was shown in place of shows again.
  KernelNotices show_under_own_name(const std::shared_ptr<const Item>& item);
  // A hidden item is the user's again (the change that replaced it was refused for good, or the
  // service holds a newer version of it): listings place it again, and `item`, when known, is
  // placed at once.
  KernelNotices show_again(const ItemIdentifier& identifier, const std::shared_ptr<const Item>& item);

  // `changing`: the open changed the bytes (it truncated them, or made the file). The node's
  // count of overtaken saves (Node::overtaken_saves) as the open finds it.
  std::uint64_t opened(Inode inode, bool changing);
  // `changing`: the descriptor was changing the bytes still. True when that was the last
  // descriptor of a node that left the tree: its local copy is no longer needed.
  bool closed(Inode inode, bool changing);
  // A descriptor began changing the bytes, or was closed after it did (Node::changing_writers).
  void started_changing(Inode inode);
  void stopped_changing(Inode inode);
  // A save of the node was overtaken by someone else's.
  void count_overtaken_save(Inode inode);
  void set_times(Inode inode, FileTimes times, Date now);

  // A file or folder made in the mounted folder, not yet sent.
  Inode add_local(Inode folder, std::string name, bool is_folder, Date now);
  // The extension's answer to an edit of `inode`: the node takes the item, with its name and
  // place. Notices when the extension chose another name or place than the kernel saw. The
  // name the kernel saw stays the node's second name (Node::kept_name).
  KernelNotices take_item(Inode inode, std::shared_ptr<const Item> item);
  // The extension's answer to the creation of `inode`, sent from `sent_folder` under
  // `sent_name`. The user may have moved or removed the file while it was sent: what the
  // answer says is then older than the tree here, and the answer does not undo it.
  enum class Landing {
    // Where it was sent: taken as take_item takes it.
    placed,
    // Moved or renamed meanwhile: the node takes the item but stays where the user put it,
    // held there (Node::place_held) from the same moment, so that no listing of the item where
    // it landed takes the node back there before the service makes the move.
    moved_since,
    // Removed meanwhile: the node takes nothing.
    removed_since,
  };
  struct Landed {
    Landing landing = Landing::placed;
    KernelNotices notices{};
  };
  Landed take_created(Inode inode, std::shared_ptr<const Item> item, Inode sent_folder, std::string_view sent_name);
  // The node no longer stands for the item its creation made: it is a file not sent yet
  // again, where it is, whose bytes are to be sent as a new file's. The item, left for the
  // service to delete, is hidden at once, so that no listing places it meanwhile.
  void forget_item(Inode inode);
  // Excluded from sync, or no longer.
  void set_local_only(Inode inode, bool local_only);
  // The creation of the node, a file made here, was refused for good (Node::refused); its
  // next write (mark_dirty) offers it again.
  void mark_refused(Inode inode);
  // The provider left the node's new name unsent (Node::name_held), or took it.
  void hold_name(Inode inode, bool held);
  // The node stays where it is until the service makes the move to there (Node::place_held).
  void hold_place(Inode inode, bool held);
  // The node of `folder` whose item the service still names `name`, while the node shows a
  // name held here.
  std::optional<Node> held_under(Inode folder, std::string_view name) const;
  // A program saved through a temporary name: it moved the document `from` to a name kept
  // local, and made `to` under the document's name. `to` takes the item over, so that its bytes
  // become the document's next version; `from` keeps its bytes here only, as any file under a
  // temporary name. False, and nothing changed, unless `from` still shows a held name and has
  // no bytes of its own waiting to be sent.
  bool hand_over(Inode from, Inode to);
  // A program saved by renaming a new file over a document (rsync, sed -i, git's lock files):
  // `by`, never sent, takes over the item of `replaced` and its place, so that its bytes become
  // the document's next version, and `replaced` leaves the tree (its open descriptors keep its
  // bytes). False, and nothing changed, unless `replaced` is a document of the extension's
  // shown under its own name.
  bool take_place_of(Inode by, Inode replaced);
  // Moves a node that was never sent.
  void move_local(Inode inode, Inode folder, std::string name);
  // Takes the node out of the tree; the node as it was when taken out (an edit's answer may
  // have made it an item of the extension's just before), none when there is no such node.
  std::optional<Node> detach(Inode inode);

  void set_local_copy(Inode inode, std::vector<std::uint8_t> content_version);
  // `written`: when the bytes were written, which moves the file's times; none for bytes that
  // are only to be sent again.
  void mark_dirty(Inode inode, std::optional<Date> written = std::nullopt);
  // The extension took the bytes of the local copy as it was after `writes` writes: the copy
  // is of `content_version` again, or of no version the item has when none. False when it was
  // written since, and so stays dirty.
  bool mark_clean(Inode inode, std::uint64_t writes, std::optional<std::vector<std::uint8_t>> content_version);
  // Forgets the local copy; false when its bytes were not sent yet.
  bool drop_local_copy(Inode inode);

 private:
  Node* find_locked(Inode inode);
  const Node* find_locked(Inode inode) const;
  // The node that answers to `name` in `folder`, by its name or the one it kept.
  const Node* child_locked(Inode folder, std::string_view name) const;
  // Whether a node of `folder` other than the item's shows `name` as the service's own name
  // for its item.
  bool shows_own_name_locked(Inode folder, const std::string& name, const ItemIdentifier& identifier) const;
  // The name the item shows under in `folder` (folder_names.hpp), its siblings as the replica
  // holds them; a full listing names its items together instead.
  std::string name_in_locked(Inode folder, const Item& item, const ItemIdentifier& identifier) const;
  // The node that shows the item; 0 for an item whose name a file made here, which the
  // extension has not taken, holds: it is left out (leave_out_locked).
  Inode place_locked(Inode folder, const std::shared_ptr<const Item>& item, KernelNotices& notices,
                     bool keeping_name = false);
  // The same, with the item's identifier and the name it shows already known.
  Inode place_locked(Inode folder, const std::shared_ptr<const Item>& item, const ItemIdentifier& identifier,
                     std::string filename, KernelNotices& notices, bool keeping_name = false);
  // Whether the service holds the node's item in `folder`.
  bool held_in_locked(const Node& node, Inode folder) const;
  // A sibling the item took the name of, out of the tree for a moment: it shows under the name
  // the folder gives it beside the item.
  void rename_displaced_locked(Node& node, Inode folder, KernelNotices& notices);
  // Keeps an item whose name a file made here holds out of the tree, until its folder is
  // listed again: `node` shows it, or none when it is new to the replica. False when the node
  // holds something of the user's (holds_nothing_here_locked): it then stays where it is.
  bool leave_out_locked(Node* node, KernelNotices& notices);
  // Whether the node and everything under it can leave the tree and show again at the next
  // listing with nothing of the user's lost: no bytes, name or place made here that the
  // service has yet to take, no descriptor open on it.
  bool holds_nothing_here_locked(const Node& node) const;
  // Takes out of `folder` the nodes whose names a listing that names `named` gives to others
  // (twins numbered anew), so that placing those does not take them out of the tree.
  void let_go_of_names_locked(Inode folder, const std::vector<std::pair<ItemIdentifier, std::string>>& named,
                              std::uint64_t read_at, KernelNotices& notices);
  void unlink_locked(Node& node);
  void link_locked(Node& node, Inode folder, std::string name);
  void keep_name_locked(Node& node, const std::string& name);
  void drop_kept_name_locked(Node& node);
  // The node shows `item` under its own name, in its own folder.
  void place_under_own_name_locked(Node& node, const std::shared_ptr<const Item>& item, KernelNotices& notices);
  // Whether the item `identifier`, named `name`, may be shown: its name can be, and it is not hidden.
  bool shown_locked(const ItemIdentifier& identifier, const std::string& name) const;
  void detach_locked(Node& node, KernelNotices& notices);
  // The node now stands for the item named `identifier`.
  void adopt_identifier_locked(Node& node, const ItemIdentifier& identifier, KernelNotices& notices);
  void take_item_locked(Node& node, std::shared_ptr<const Item> item, KernelNotices& notices);
  // The node now holds an edit made here.
  void stamp_edit_locked(Node& node);
  // The bytes the times were set on are gone.
  void drop_times_locked(Node& node);
  // Whether an edit made here after `read_at` changed or removed the item.
  bool edited_since_locked(const ItemIdentifier& identifier, std::uint64_t read_at) const;
  // Whether what was read at `read_at` of the names in `folder` may be a step of a move or
  // rename made here (Node::child_edits_in_flight).
  bool names_unsettled_locked(Inode folder, std::uint64_t read_at) const;
  // The folders' nodes a move or rename from `from` to `to` touches, each once.
  std::vector<Node*> touched_folders_locked(Inode from, Inode to);
  // A known item told of where the names are unsettled, in the folder it shows in or the one
  // it is told in: the node stays where it is, under its name, taking the rest of the item
  // where the service has not moved or renamed it since the node last took it, and the item
  // is asked for again otherwise (take_stale). Whether it was.
  bool kept_in_place_locked(const std::shared_ptr<const Item>& item, std::uint64_t read_at, KernelNotices& notices);
  void apply_locked(const ChangeBatch& changes, std::uint64_t read_at, KernelNotices& notices);
  // The folder a batch places the item in: none while it is not listed here (the item waits).
  std::optional<Inode> batch_folder_locked(const Item& item) const;
  // A batch left the item alone, telling `told` of it; see take_stale.
  void note_stale_locked(const ItemIdentifier& identifier, const Item& told);
  // Whether `told` puts the item under another name or in another folder than the node last took.
  static bool moved_at_service(const Node& node, const Item& told);

  KeptTimes& kept_times_;
  mutable std::mutex mutex_;
  Inode next_inode_ = root_inode + 1;                         // guarded by mutex_
  std::unordered_map<Inode, Node> nodes_;                     // guarded by mutex_
  std::unordered_map<Inode, std::map<std::string, Inode, std::less<>>> children_;  // guarded by mutex_
  std::unordered_map<Inode, bool> listed_;                    // guarded by mutex_
  // Vacated folders (vacate), with the edit mark of their last removal.
  std::unordered_map<Inode, std::uint64_t> vacated_;          // guarded by mutex_
  // Kept names by folder (Node::kept_name).
  std::unordered_map<Inode, std::map<std::string, Inode, std::less<>>> kept_names_;  // guarded by mutex_
  std::unordered_map<ItemIdentifier, Inode> by_identifier_;   // guarded by mutex_
  std::set<ItemIdentifier> hidden_;                           // guarded by mutex_
  // A name shown in place of a replaced document's (show_as), and the name the provider gave
  // the item beside that document, as first told: any other is a rename at the service.
  struct ShownName {
    std::string name;
    std::optional<std::string> given;
  };
  std::map<ItemIdentifier, ShownName> shown_names_;           // guarded by mutex_
  std::uint64_t edits_ = 0;                                   // guarded by mutex_
  // Where a held name left an item out (folders_to_list_again).
  std::set<std::pair<Inode, std::string>> left_out_;  // guarded by mutex_
  // Items deleted here, with the edit mark of their deletion.
  std::unordered_map<ItemIdentifier, std::uint64_t> removed_at_;  // guarded by mutex_
  // Items a batch left alone (take_stale).
  std::set<ItemIdentifier> stale_;  // guarded by mutex_
};

// The longest name, in bytes, the mount takes or shows (what statvfs reports).
inline constexpr std::size_t longest_name = 255;

// A name the kernel can be given: not empty, not "." or "..", without "/" or NUL, at most
// `longest_name` bytes.
bool is_representable_name(std::string_view name);
// The name the service gives the item where a folder can hold it, else the Drive's name for it.
std::string own_name(const Item& item);
// Why a name a program asks for cannot be made here: ENAMETOOLONG or EINVAL; none when it can.
std::optional<int> name_refusal(std::string_view name);

}  // namespace tq::platform::file_provider::fuse
