#pragma once

// Files written in the mounted folder whose bytes the extension has not taken yet. Each one's
// bytes stay in the replica's "pending" folder under a key, as a second link to the node's
// local copy, beside a record of what the bytes are to become ("<key>.item"), from just before
// the first write until the extension takes them. So they outlive a failed send, an unmount and
// a killed host: the next mount reads the records back, sends them again, and lists each file
// at its place once its folder is listed. A failed send is tried again later, each wait twice
// the one before; one the provider refuses for good is set aside, kept but no longer sent.
//
// Only bytes a writer closed after its last write are sent, and they are sent as they were
// closed: the node's next write goes to a local copy of its own (the caller parts it from them
// first) and to a record of its own, which follows theirs and takes their place once no send
// reads them. Bytes no close reported may be half a save: they are kept and never sent, until a
// later save of their name lands or the file is removed. A new file's are listed at its place;
// a document shows its last closed version instead, what a close reported. Bytes kept aside
// (refused, overtaken by someone else's save) get an inode of their own, so that no later write
// through the mount changes them. Files excluded from sync are recorded too, kept here only, so
// that they are listed at their place after the next mount, as the framework keeps them.
//
// A record is attached to the node that shows it, or waits for one. Every member takes the
// table's lock for a moment; none calls out while holding it.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tq/base/json_record.hpp"
#include "tq/platform/file_provider/item_identifier.hpp"

namespace tq::platform::file_provider::fuse {

using Inode = std::uint64_t;
using Clock = std::chrono::steady_clock;

// A folder and a name in it.
struct Place {
  ItemIdentifier parent{};
  std::string name{};

  friend auto operator<=>(const Place&, const Place&) = default;
};

inline auto json_fields(std::type_identity<Place>) {
  using R = Place;
  return base::JsonFields<R>().required("parent", &R::parent).required("name", &R::name);
}

struct PendingFile {
  std::string key{};
  // The folder it is in, and its name there.
  ItemIdentifier parent{};
  std::string name{};
  // The item whose contents it replaces; empty for a new file.
  ItemIdentifier item{};
  // The content version the edit started from.
  std::vector<std::uint8_t> base_version{};
  // Why it is kept aside (the provider refused it for good, someone else's save overtook it, it
  // was found without a record); such a file is kept and no longer sent.
  std::optional<std::string> refusal{};
  // A writer closed it after its last write; bytes never closed are kept but never sent.
  bool closed = false;
  // Excluded from sync: kept here only, listed at its place, never sent.
  bool local_only = false;
  // Where its creation was first offered to the provider, which knows that upload by its
  // place: offered there again, the provider resumes it rather than making a second document.
  std::optional<Place> offered{};
  // Removed here after its creation was offered, so the provider may hold an upload of it or a
  // document made from it: offered there once more to end that upload, and what it makes is
  // deleted. Neither listed nor attached; a new creation at that place waits for it.
  bool withdrawn = false;
  // The key of a save of the same document that these bytes took the place of while it may have
  // been at the provider (sent, or read back after a mount that ended before its answer): they
  // are sent once that save is answered, from the version it made, so that the provider never
  // takes the user's own earlier save for someone else's. The followed save is then sent from
  // its record alone, no longer listed.
  std::optional<std::string> follows{};
  // Where the document the bytes' creation made is on the service, while the user has the file
  // at the record's place: the user's move, which rename() answered, is owed until the service
  // makes it, and the bytes (`item`'s next version) are sent after it.
  std::optional<Place> moving_from{};
};

// The version of a document a save made.
struct MadeVersion {
  ItemIdentifier item{};
  std::vector<std::uint8_t> content_version{};
};

// The node a record is attached to, and its count of writes when it was attached.
struct AttachedNode {
  Inode inode = 0;
  std::uint64_t writes = 0;
};

class PendingFiles {
 public:
  PendingFiles(std::filesystem::path folder, std::chrono::milliseconds first_retry);

  // Makes the folder and reads the records an earlier mount left, which are due for sending
  // at once. Bytes found without a record (a host killed between the two) are recorded as
  // recovered and kept aside, never removed. New keys start above `highest_key_in_use`, a key
  // something outside this folder still names. The problem when there is no folder.
  std::optional<std::string> open(std::uint64_t highest_key_in_use);
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path bytes_of(const std::string& key) const { return folder_ / key; }

  bool holds(Inode inode) const;
  // Whether a record of that key is kept.
  bool has(const std::string& key) const;
  // The key of the node's pending bytes.
  std::optional<std::string> key_of(Inode inode) const;
  // Whether the node's bytes are kept as written and not closed since: a write then needs no record.
  bool being_written(Inode inode) const;
  // Whether the node's last bytes are those of a close, kept to be sent: its local copy, a link
  // to them, is to be parted from them before the node is written again (writing).
  bool closed_kept(Inode inode) const;
  // The node is about to be written: its bytes are kept from now on (as `file`, with no key
  // yet, when they are not kept already; after a close, in a record of their own that follows
  // the closed one's), not closed until `closed`. The disk's error when that cannot be
  // recorded, in which case the write must not be made. A local copy that does not exist yet
  // is made empty, as the writer will make it.
  std::expected<void, std::error_code> writing(Inode inode, PendingFile file,
                                               const std::filesystem::path& local_copy);
  // A writer closed the node: its bytes reach the disk, then the record saying they may be sent.
  // They take the place of the bytes of an earlier close still kept, unless a send of the node
  // reads those (`read_by_a_send`), after which they go. The disk's error when they cannot (the
  // bytes stay kept as not closed).
  std::expected<void, std::error_code> closed(Inode inode, bool read_by_a_send);
  // The node was excluded from sync, or no longer is.
  void keep_local(Inode inode, bool local_only);
  // Records of new files that wait in `parent` for a node, to be listed there: those to be
  // sent, and those kept here only.
  std::vector<PendingFile> new_files_waiting_in(const ItemIdentifier& parent) const;
  // Records of edits that wait for the node of their document, wherever it shows now: a
  // colleague may have moved it since the edit was recorded.
  std::vector<PendingFile> edits_waiting() const;
  // Attaches a waiting record to the node that now shows it, whose local copy becomes a link
  // to the record's bytes; not to a node that holds a record already, which stays its only one.
  bool attach(const std::string& key, AttachedNode node, const std::filesystem::path& local_copy);
  void moved(Inode inode, const ItemIdentifier& parent, const std::string& name);
  // Where the creation of the node's bytes, or of the record's, is offered to the provider:
  // where it was offered first, else `place`, recorded from now on.
  Place offer(Inode inode, Place place);
  Place offer(const std::string& key, Place place);
  // The provider took the bytes of an earlier write while the node was written again: what
  // stays pending now replaces the contents of `item` from `base_version`.
  void rebase(Inode inode, const ItemIdentifier& item, std::vector<std::uint8_t> base_version);
  // The provider took the bytes the node's writer closed, as `landed`, and the node was written
  // after that close: their record goes, and the one of the later writes is the node's from
  // now, from that version. False, and nothing changed, when the node was not written since.
  bool landed_before_later_writes(Inode inode, const MadeVersion& landed);
  // A save of `item`, the record `before`, landed (none: the user removed the document): bytes
  // of it that no close reported, recorded before that save and shown by no node, go.
  void end_unclosed(const ItemIdentifier& item, const std::optional<std::string>& before);
  // The bytes are to be a new file where they are, offered afresh: what the record said they
  // replace, and where it was offered, no longer holds (a move the service makes only by copying).
  void start_over(Inode inode);
  void start_over(const std::string& key);
  // The creation of `key`'s bytes landed at `from` as `landed`, and the move to the record's
  // place is owed (PendingFile::moving_from): after a remount too, until move_made.
  void owe_move(const std::string& key, const MadeVersion& landed, Place from);
  std::optional<Place> owed_move(Inode inode) const;
  std::optional<Place> owed_move(const std::string& key) const;
  // The record `to` took the place of `from`, whose document it is the next version of: the
  // move `from` owes is `to`'s to make before its bytes go. Whether there was one.
  bool take_owed_move(const std::string& from, const std::string& to);
  // The owed move was made, or is not to be: the record is due at once, as an edit.
  void move_made(const std::string& key);
  // The provider took the bytes, or they are not to be sent: they go, a record being sent by
  // itself once that send is answered, one `read_by_a_send` of its node once forget_settled says
  // so (its bytes are still read), apart from the node from now.
  void settle(Inode inode, bool read_by_a_send = false);
  // A record settled while a send of its node read its bytes goes, that send having ended.
  void forget_settled(const std::string& key);
  // The end of the mount cuts the saves of `item` in flight, whose outcome is not known then: a
  // record settled while one read it stays for the next mount, which sends it again.
  void keep_settled_saves_of(const ItemIdentifier& item);
  // A writer closed the node's bytes of a new file: they are offered at `until`, so that a
  // rename or removal made meanwhile (a program's temporary or lock file) changes what they
  // become before the provider hears of them.
  void hold(Inode inode, Clock::time_point until);
  // `successor` took the place of the document `replaced` shows, whose save may be at the
  // provider: a send of the node in flight (`in_flight`), or of its record, or a record read back
  // and not answered since. The successor follows that save from now on (PendingFile::follows);
  // a record not sent by its node is taken from it and sent by itself. False, and nothing
  // changed, when there is no such save.
  bool follow(Inode successor, Inode replaced, bool in_flight);
  // `successor` takes over the record of `replaced`, which follows an earlier save still to be
  // answered: the successor follows that save in its stead.
  void take_over_wait(Inode successor, Inode replaced);
  // The node's bytes, a save of the document at their place, follow a creation recorded there
  // and still to be sent by itself (the service made the document from an earlier offer of it,
  // whose answer was cut): the provider takes such a creation for a save of the version it made,
  // so sent after the node's bytes, it lands over them or beside them as a second document.
  // Whether they follow one now.
  bool follow_creation_at_place(Inode inode);
  // Whether the node's bytes wait for the save they follow.
  bool following(Inode inode) const;
  // The node's bytes of a new file, never offered to the provider and not about to be (held,
  // still being written, or kept here only), are taken out of the hold, for the caller to
  // decide what they become: false, and nothing changed, when they are not such bytes.
  bool take_unoffered(Inode inode);
  // The node's creation is offered now; it ends as the node's sends do, or as a withdrawal.
  void creating(Inode inode);
  // The node was removed here: a creation it offered is withdrawn, its record kept apart from
  // the node; whether it was. It is due at once, or, while the node's creation is offered,
  // when that fails (failed_waiting). Bytes never offered go (settle).
  bool withdraw(Inode inode);
  // The node's document, whose move away from where its creation landed is owed, was replaced
  // here: it is deleted there rather than moved, and the record, taken from the node, holds that
  // place as a withdrawn creation whose document is being deleted (deleting_what_it_made) until
  // that deletion ends it. Its key; none, and nothing changed, when no move is owed.
  std::optional<std::string> withdraw_moved(Inode inode);
  // Whether the record is of a withdrawn creation.
  bool withdrawn(const std::string& key) const;
  // Where the withdrawn creation `key` was offered, while it is still to be ended.
  std::optional<Place> withdrawn_at(const std::string& key) const;
  // The withdrawn creation `key` landed: it is not offered again, and ends once what it made is
  // deleted (OwedRemoval::ends), still withdrawing its place until then.
  void deleting_what_it_made(const std::string& key);
  // Whether a withdrawn creation offered at `place` is still to be ended.
  bool withdrawing(const Place& place) const;
  // Whether another creation offered at `place` still holds it for the record `key` (none: a
  // file not recorded yet). The provider knows an upload by its place, and takes a creation
  // offered there for an earlier one still open there, or for the document that one made while
  // the document is there: so a creation there waits for each one offered there by a file no
  // longer there (withdrawn, or moved away) until it ends, and for each document made there
  // until it is moved on (vacating), or until the user's move of it, while owed, is made. A
  // file at the place waits for all of those; one no longer there only for those recorded
  // before it, so that they go one after the other.
  bool held_for(const std::optional<std::string>& key, const Place& place) const;
  // A document a creation made at `place` is moved on from there: the place is held until it
  // is vacated.
  void vacating(const Place& place);
  void vacated(const Place& place);
  // The record, handed out (due_waiting), is to be offered where another creation holds the
  // place (held_for): it is no longer being sent, so that it may be withdrawn in turn, and it
  // is due again once nothing holds the place for it (release_waiting).
  void wait_for_place(const std::string& key);
  void release_waiting();
  // A send failed for `reason`: tried again later, or, `for_good`, set aside: kept in an inode
  // of their own, no longer sent, and apart from the node, whose next write is pending afresh.
  // A creation refused for good where it was first offered, which is no longer where the user
  // has the file (that folder may be gone), is offered again where the file is. Logged with
  // the place of the bytes. The key of the record set aside, if it was.
  std::optional<std::string> failed(Inode inode, const std::string& reason, bool for_good);
  // The content version the node's pending edit started from.
  std::optional<std::vector<std::uint8_t>> base_version_of(Inode inode) const;
  // The node left the replica while its bytes were pending: the record waits again.
  void detach(Inode inode);

  // Sends of records read back, which no node may have shown yet; each is handed out once,
  // and ends with one of the three calls after it. A node attached meanwhile is not sent by
  // itself until the send ended (`sending`: the key of the record being sent).
  std::vector<PendingFile> due_waiting(Clock::time_point now);
  std::optional<std::string> sending(Inode inode) const;
  // The node attached while the record was sent, for the provider's answer.
  std::optional<AttachedNode> attached_to(const std::string& key) const;
  // The provider took the bytes, as `landed` when they made a version of a document (none: what
  // they made was deleted): the record goes, or, attached, settles as the node does; the records
  // that follow it go on from that version.
  void sent_waiting(const std::string& key, const std::optional<MadeVersion>& landed);
  std::optional<std::string> failed_waiting(const std::string& key, const std::string& reason, bool for_good);

  // Nodes whose failed send or hold is due; each is handed out once until it fails again.
  std::vector<Inode> due_nodes(Clock::time_point now);
  // Every node held, handed out at once: the mount is ending.
  std::vector<Inode> end_holds();
  std::optional<Clock::time_point> next_due() const;
  // Every record, set aside or not, for the log.
  std::vector<PendingFile> all() const;

 private:
  struct Entry {
    PendingFile file;
    std::optional<AttachedNode> node{};
    unsigned attempts = 0;
    Clock::time_point due{};
    // An attached node's bytes wait for the follower, from `due` (after a failure, a hold, or
    // being read back); else its writer's close sends them.
    bool scheduled = false;
    bool sending = false;
    // The attached node's own creation is offered and not answered yet.
    bool creating = false;
    // The attached node's creation waits until `due` (hold).
    bool held = false;
    // Waits for the creations that hold its place (wait_for_place).
    bool waits_for_place = false;
    // Read back from an earlier mount, whose sends the end of that mount may have cut, and not
    // answered since: the provider may hold its save.
    bool unanswered = false;
    // Settled while it was sent: it goes once that send is answered, as the extension may still
    // be reading its bytes (or an earlier mount's send of them the core still holds).
    bool settled = false;

    // Waiting on its own, no node showing it: listed where it was put, and sent by itself.
    bool stands_alone() const { return !node && !settled; }
  };

  std::expected<void, std::error_code> write_record(const PendingFile& file) const;
  // A new record of the bytes the node is about to be written with; `shown`: the node's own,
  // else one that follows the node's records (writing).
  std::expected<void, std::error_code> record_writing_locked(Inode inode, PendingFile file,
                                                             const std::filesystem::path& local_copy, bool shown);
  // The records of the writes after `entry`'s close, in their order, while it is attached.
  std::vector<Entry*> later_locked(const Entry& entry);
  std::vector<const Entry*> later_locked(const Entry& entry) const;
  // The last of the node's records: what its writers write now.
  Entry& latest_locked(Entry& entry);
  const Entry& latest_locked(const Entry& entry) const;
  // `later`, closed, takes the place of `earlier`, whose bytes no send read: one save goes.
  std::expected<void, std::error_code> take_place_locked(Entry& earlier, Entry& later);
  // The records of the writes after `entry`'s close go with the node (removed, or replaced).
  void forget_later_locked(const Entry& entry);
  // `entry` leaves its node: the record of the writes after its close is the node's from now.
  void leave_node_locked(Entry& entry);
  void recover_locked(const std::string& key);
  // A new file's bytes closed while its creation was on its way wait behind it; read back, no
  // creation is on its way, and it is offered again: with the last bytes a close reported,
  // which take its bytes' place, as they would have had it not been on its way.
  void take_over_cut_creations_locked();
  void set_aside_locked(Entry& entry, const std::string& reason);
  void withdraw_locked(Entry& entry);
  Place offer_locked(Entry& entry, Place place);
  // Records where the creation is offered from now on; none: where the file is when next sent.
  void record_offer_locked(Entry& entry, std::optional<Place> place);
  Entry* entry_of_locked(Inode inode);
  const Entry* entry_of_locked(Inode inode) const;
  void forget_locked(const std::string& key);
  std::optional<std::string> fail_locked(Entry& entry, const std::string& reason, bool for_good);
  bool withdrawing_locked(const Place& place) const;
  bool held_for_locked(const std::string* key, const Place& place) const;
  void start_over_locked(Entry& entry);
  // The records that follow `key` go on without it: from `landed` when it made that version.
  void release_followers_locked(const std::string& key, const std::optional<MadeVersion>& landed);
  bool followed_locked(const std::string& key) const;
  void follow_locked(Entry& follower, const Entry& followed);

  const std::filesystem::path folder_;
  const std::chrono::milliseconds first_retry_;
  mutable std::mutex mutex_;
  std::uint64_t next_key_ = 1;               // guarded by mutex_
  std::map<std::string, Entry> entries_;     // guarded by mutex_: by key
  std::map<Inode, std::string> by_inode_;    // guarded by mutex_: the keys of attached records
  std::map<Place, unsigned> vacating_;       // guarded by mutex_: how many documents leave each place
};

}  // namespace tq::platform::file_provider::fuse
