#pragma once

// The SQLite state store of the Drive projection: one connection to "state.sqlite3", its
// schema and migrations, the item rows, the application of server changes, the delta ring and
// the seeding state.
//
// A Store is used by one thread at a time (the core keeps it behind its store mutex) and never
// across an asynchronous wait. Another process may hold its own connection to the same file;
// SQLite's locking and the busy timeout keep the two apart. Every operation answers
// StateError::Sqlite when SQLite fails; absence (an id, key or row that does not exist) is an
// ordinary answer (none, an empty list, no change), never an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/syncstate/records.hpp"
#include "tq/syncstate/server_change.hpp"
#include "tq/syncstate/sql/connection.hpp"
#include "tq/syncstate/sql/transaction.hpp"
#include "tq/syncstate/state_error.hpp"
#include "tq/syncstate/touched_groups.hpp"

namespace tq::syncstate {

template <class T>
using StateResult = std::expected<T, StateError>;

// Tells whether the file may have changed between two readings: any row this connection
// changed, or any commit by another connection, gives a different value.
struct StoreRevision {
  std::int64_t data_version = 0;  // moves with other connections' commits
  std::int64_t own_changes = 0;   // rows this connection has changed since it opened
  friend bool operator==(const StoreRevision&, const StoreRevision&) = default;
};

// The key on which two siblings collide in one Finder folder. The naming rules own it; the
// store keeps it in `nodes.name_key`, so every open of one file must pass the same rule.
using NameKeyRule = std::string (*)(std::string_view name);

class Store {
 public:
  static constexpr int kSchemaVersion = 6;
  static constexpr std::int64_t kDeltaRingMax = 20000;
  // The delta floor while no anchor is answerable (a seed under way or owed).
  static constexpr std::int64_t kNoAnchorAnswerable = INT64_MAX;

  // Opens or creates the file and brings it to the current schema. Corrupt when the file
  // cannot be used (the caller recreates it); SchemaTooNew when a newer build wrote it (the
  // file is left untouched); Sqlite for any other failure. A failed migration leaves the file
  // at its old version and content.
  static StateResult<Store> open(const std::filesystem::path& path, NameKeyRule name_key);

  // Runs `body(store)`, which answers StateResult<T>, inside "BEGIN IMMEDIATE" ... "COMMIT".
  // A failed begin is answered without running the body; a failing body or commit rolls
  // everything back and answers that failure. Savepoints of the operations below nest inside.
  template <class F>
  auto transaction(F&& body) -> std::invoke_result_t<F&, Store&> {
    return sql::in_transaction(db_, sql::Begin::immediate, [&] { return body(*this); });
  }

  // Deletes every row of every table, statement by statement; stops at the first failure.
  // The schema, user_version and the ring's id sequence stay.
  StateResult<void> wipe();

  // --- Items for the Finder projection ---

  // The row with that server id, with its parent's server id.
  StateResult<std::optional<ItemRow>> item(std::string_view remote_id);
  // Empty `parent_id`: the client roots by name, then node_id. Otherwise the children of the
  // row with that server id: folders before documents, then by name, then node_id. Names
  // compare byte by byte.
  StateResult<std::vector<ItemRow>> children(std::string_view parent_id);
  // The stored digest as lower-case hex.
  StateResult<std::optional<std::string>> sha_hex(std::string_view remote_id);
  // Whether another row shares the item's parent and name key (for a client root: another
  // client root).
  StateResult<bool> has_finder_collision(std::string_view remote_id);
  // Where the file stands now: what was read at one revision still holds at an equal one.
  StateResult<StoreRevision> revision();

  // --- Metadata (sync_meta) ---

  StateResult<std::optional<std::int64_t>> meta(std::string_view key);
  StateResult<void> clear_meta(std::string_view key);
  // App-level values live under "app." + name, apart from the projection's own keys.
  StateResult<std::optional<std::int64_t>> app_meta(std::string_view name);
  StateResult<void> set_app_meta(std::string_view name, std::int64_t value);
  StateResult<void> clear_app_meta(std::string_view name);

  // --- The change feed's anchor (sync_cursor) ---

  StateResult<std::optional<std::int64_t>> anchor();
  StateResult<void> set_anchor(std::int64_t anchor);

  // --- Upload sessions, keyed by the item's durable upload key ---

  StateResult<std::optional<UploadSessionRow>> upload_session(std::string_view item_key);
  // Inserts, or replaces everything but the promoted document id.
  StateResult<void> remember_upload(std::string_view item_key, std::string_view upload_id,
                                    std::string_view sha256, std::int64_t size,
                                    std::optional<std::int64_t> declared_size);
  StateResult<void> mark_upload_promoted(std::string_view item_key, std::string_view document_id);
  StateResult<void> forget_upload(std::string_view item_key);
  // Forgets every session whose key begins with `prefix`, byte for byte: nothing in the prefix
  // is a pattern.
  StateResult<void> forget_uploads_under(std::string_view prefix);

  // --- Fetched bytes and eviction ---

  // Marks a document's bytes fetched at `at` (Unix seconds); other kinds are left alone.
  StateResult<void> mark_hydrated(std::string_view remote_id, std::int64_t at);
  StateResult<void> clear_hydrated(std::string_view remote_id);
  // Clean documents fetched at or before `cutoff`, oldest first, then by server id.
  StateResult<std::vector<std::string>> eviction_candidates(std::int64_t cutoff);

  // --- Heartbeat and sign-out ---

  StateResult<StoreHealth> health();
  // No queued operation and no row with an unsent local change.
  StateResult<bool> is_clean();

  // --- Applying server changes ---
  //
  // Only rows of kind account_root are clients. A change files its item in its own client's
  // tree: an item known under another client moves into this one, with everything under it. A
  // parent in another client's tree counts as a parent not yet known. Refused before anything is
  // written: a change whose client id is held by a row that is no client root
  // (StateError::NotAClient), and one whose item id names a client root it may not take, for a
  // folder or document or to trash another client (StateError::ForeignItem). One that would put
  // an item under itself or under one of its own descendants answers StateError::Cycle.

  // A client's root row, with the date it shows when that compares as text.
  struct ClientRoot {
    std::int64_t node = 0;
    std::optional<std::string> date;
  };
  // The row a change names, with the client whose tree holds it.
  struct KnownItem {
    std::int64_t node = 0;
    std::string account_id;
    NodeKind kind = NodeKind::document;
  };
  // What a change meets before it writes anything: its client's root, the row a folder or
  // document change names, the row of the parent its snapshot names within the client (or that
  // parent's id, `missing_parent`, when the client lacks it), and whether an upload session
  // names the document as the one it promoted. Only a change that files its item under a
  // parent looks for one.
  struct Surroundings {
    std::optional<ClientRoot> root;
    std::optional<KnownItem> item;
    std::optional<std::int64_t> parent;
    std::optional<std::string> missing_parent;
    bool settles_upload = false;
  };
  // What the change meets, read in one statement. A change crossing the client boundary is
  // refused here as apply_change_atomic refuses it (NotAClient or ForeignItem, see above).
  StateResult<Surroundings> surroundings(const ServerChange& change);

  // One change, all of it or nothing: inside the savepoint "tq_change", which a change inside a
  // transaction opens only when it writes more than one statement. With `deferred`, the
  // collision groups it touches are noted there for stamp_touched, neither restamped now nor
  // listed in the effect; only a change that applied adds to them.
  StateResult<ChangeEffect> apply_change_atomic(const ServerChange& change,
                                                TouchedGroups* deferred = nullptr);
  // The same with what surroundings() answered for the change earlier in this transaction, with
  // nothing written since, so that a caller that looked first does not read it twice.
  StateResult<ChangeEffect> apply_change_atomic(const ServerChange& change,
                                                Surroundings surroundings,
                                                TouchedGroups* deferred = nullptr);
  // The changes in order inside the savepoint "tq_batch"; the first failure undoes the batch.
  // Each collision group the batch touches is restamped once, at its end, its members listed
  // after the changes' own ids. With `left_out`, a change refused for crossing the client
  // boundary is left out and listed
  // there instead.
  StateResult<ChangeEffect> apply_batch(const std::vector<ServerChange>& changes,
                                        std::vector<LeftOutChange>* left_out = nullptr);
  // One change without a savepoint: on failure its partial writes are left to the caller's
  // enclosing transaction.
  StateResult<ChangeEffect> apply_server_change(const ServerChange& change);

  // The client's root row, created (named by its id) when missing. NotAClient when the id is
  // held by a row that is no client root.
  StateResult<std::int64_t> ensure_account_root(std::string_view account_id);
  // Inserts the client root or renames it; true when a row was inserted or renamed. NotAClient
  // as above, with nothing written.
  StateResult<bool> upsert_account_root(std::string_view account_id, std::string_view name);
  // Inserts a row with updated_at now and the given modified_at; answers its node id.
  StateResult<std::int64_t> insert_node_dated(const NodeRow& row,
                                              std::optional<std::string_view> modified_at);
  // Deletes the row and everything below it in one statement.
  StateResult<RemovedSubtree> remove_subtree_by_remote(std::string_view remote_id);
  // Restamps every row of the collision group (parent, key) except `except`, so that Finder
  // asks again for names that may have changed; answers their server ids.
  StateResult<std::vector<std::string>> touch_colliding(std::optional<std::int64_t> parent,
                                                        std::string_view name_key,
                                                        std::int64_t except);
  // Restamps each noted group once: every member but the item of the last change that touched
  // it, which that change stamped itself. Answers the restamped ids, group by group.
  StateResult<std::vector<StampedGroup>> stamp_touched(const TouchedGroups& groups);
  // Raises the client root's date to the change's time when that is later; adds the client to
  // `effect.changed` when the root changed.
  StateResult<void> stamp_root_from(const ServerChange& change, ChangeEffect& effect);

  StateResult<std::optional<std::int64_t>> node_id_by_remote(std::string_view remote_id);
  // Whether some client root still shows its id as its name.
  StateResult<bool> has_unnamed_root();
  StateResult<std::vector<std::string>> account_root_ids();
  StateResult<bool> has_account_contents(std::string_view account_id);
  // Rows with an unsent local change in the subtree of that server id, itself included.
  StateResult<std::int64_t> dirty_documents_under(std::string_view remote_id);
  // Makes the client's tree hold no more than its snapshot listed: removes each row below the
  // client's root whose server id `listed` does not name, deepest first. A row that holds unsent
  // local work stays, and so does every row above it; a row without a server id was made here
  // and stays too. Answers the removed ids as deleted and the siblings touched as changed.
  StateResult<ChangeEffect> remove_unlisted_rows(std::string_view account_id,
                                                 const std::set<std::string>& listed);
  // The client's rows below its root as they stand now; a heal reads them before it asks for
  // the snapshot.
  StateResult<RowStamps> row_stamps(std::string_view account_id);
  // The server ids of the client's rows below its root made or changed since `before` was read.
  StateResult<std::set<std::string>> rows_changed_since(std::string_view account_id, const RowStamps& before);

  // --- Clients whose tree must be read whole again (facts of sync_meta, one a client) ---

  // Records that the change at `seq` of the client was passed over; a debt keeps its newest seq.
  StateResult<void> owe_heal(std::string_view account_id, std::int64_t seq);
  StateResult<std::set<std::string>> owed_heals();
  // The newest seq the client is owed a heal for; none when it owes nothing.
  StateResult<std::optional<std::int64_t>> owed_heal(std::string_view account_id);
  // Settles the client's debt when its seq is not newer than `seq`.
  StateResult<void> settle_heal(std::string_view account_id, std::int64_t seq);

  // --- The delta ring ---

  // Files every changed id as "upsert", then every deleted id as "delete", under `seq`.
  StateResult<void> record_deltas(std::int64_t seq, const ChangeEffect& effect);
  // What changed after `anchor`, each id once by its latest operation, in first-seen order.
  StateResult<ChangeEffect> deltas_since(std::int64_t anchor);
  // Keeps the newest kDeltaRingMax rows (never half a seq) and raises the floor to the cut.
  StateResult<void> trim_deltas();
  StateResult<std::optional<std::int64_t>> anchor_floor();
  StateResult<bool> anchor_is_answerable(std::int64_t anchor);

  // --- Seeding and re-enumeration ---

  StateResult<bool> needs_populate();
  // Names the listed clients and, unless a seed is already pending, marks one pending. Answers
  // the listed ids it could not make clients, because a row that is no client root holds them.
  StateResult<std::vector<std::string>> begin_populate(
      const std::vector<std::pair<std::string, std::string>>& roots);
  StateResult<std::set<std::string>> populated_accounts();
  // Applies one client's snapshot and records the client, all or nothing but the changes it
  // lists in `left_out` (see apply_batch).
  StateResult<ChangeEffect> populate_account(std::string_view account_id,
                                             const std::vector<ServerChange>& changes,
                                             std::int64_t anchor,
                                             std::vector<LeftOutChange>* left_out = nullptr);
  // Ends the seed; answers the anchor the feed resumes from.
  StateResult<std::int64_t> finish_populate();
  StateResult<PopulateProgress> populate_progress();
  // Empties the projection so that the next pull seeds again and every enumerator starts over.
  StateResult<void> reset_for_reenumeration();
  // Answers whether a migration owed a full reseed, and forgets it.
  StateResult<bool> take_reseed_owed();
  // When a reseed is owed: resets the projection and forgets the debt in one transaction, so a
  // reset that fails leaves it owed. Answers whether it reset.
  StateResult<bool> reset_if_reseed_owed();

 private:
  Store(sql::Connection db, NameKeyRule name_key) : db_(std::move(db)), name_key_(name_key) {}

  StateResult<void> set_meta(std::string_view key, std::int64_t value);
  StateResult<void> forget_owed_heals();
  struct RowValues;
  // The group a row belongs to before a change moves it.
  struct OldGroup {
    std::optional<std::int64_t> parent;
    std::optional<std::string> key;
  };
  // The root when there is one; NotAClient when a row of another kind holds the id.
  StateResult<std::optional<ClientRoot>> find_client_root(std::string_view account_id);
  // The root `found` for the id, or one created (named by its id) when no row held it.
  StateResult<ClientRoot> client_root_of(std::string_view account_id, std::optional<ClientRoot> found);
  StateResult<std::int64_t> insert_account_root(std::string_view account_id, std::string_view name);
  // insert_node_dated with the name's key already made.
  StateResult<std::int64_t> insert_keyed(const NodeRow& row, std::optional<std::string_view> modified_at,
                                         std::string_view name_key);
  StateResult<std::optional<KnownItem>> known_item(std::string_view remote_id);
  // Both apply_change_atomic.
  StateResult<ChangeEffect> apply_atomic(const ServerChange& change,
                                         std::optional<Surroundings> surroundings,
                                         TouchedGroups* deferred);
  // apply_server_change with the surroundings read earlier, or read now when none are given.
  StateResult<ChangeEffect> apply_surrounded(const ServerChange& change,
                                             std::optional<Surroundings> surroundings);
  // Files the rows below `node` under `account_id`; answers the server ids of those it moved.
  StateResult<std::vector<std::string>> carry_subtree_into(std::int64_t node,
                                                           std::string_view account_id);
  // `later_writes`: the statements the caller writes after the upsert's own.
  StateResult<ChangeEffect> upsert_from_change(const ServerChange& change, Surroundings found,
                                               std::size_t later_writes);
  struct ItemWrite;
  StateResult<ItemWrite> plan_insert(const RowValues& values);
  StateResult<ItemWrite> plan_update(const ServerChange& change, std::int64_t node,
                                     const RowValues& values);
  StateResult<std::vector<std::string>> write_item(const ServerChange& change,
                                                   const RowValues& values, ItemWrite write);
  // Both answer the item's node id.
  StateResult<std::int64_t> insert_item(const ServerChange& change, const RowValues& values);
  StateResult<std::int64_t> update_item(const ServerChange& change, std::int64_t node,
                                        const RowValues& values);
  StateResult<std::optional<OldGroup>> collision_group_of(std::int64_t node);
  StateResult<void> refuse_cycle(const ServerChange& change, std::int64_t node,
                                 const RowValues& values);
  // Whether `node` is `ancestor` or lies in its subtree.
  StateResult<bool> is_at_or_below(std::int64_t node, std::int64_t ancestor);
  StateResult<void> settle_upload_of(const ServerChange& change);
  // Applies the change with the collision groups it touches noted in `into`; a change that fails
  // leaves its notes to the caller, as it leaves its writes.
  StateResult<ChangeEffect> apply_deferring_touches(const ServerChange& change, TouchedGroups& into,
                                                    std::optional<Surroundings> surroundings = std::nullopt);
  // Restamps the group but `item` now and answers the ids; while a change is applied deferring
  // its touches, notes the group instead and answers none.
  StateResult<std::vector<std::string>> touch_group(std::optional<std::int64_t> parent,
                                                    std::string_view name_key, std::int64_t item);
  // A row of a collision group: its node id and its server id (none for a row made here).
  using GroupMember = std::pair<std::int64_t, std::optional<std::string>>;
  // The rows of the group (parent, key) but `except`; all of them when `except` is none.
  StateResult<std::vector<GroupMember>> group_members(std::optional<std::int64_t> parent,
                                                      std::string_view name_key,
                                                      std::optional<std::int64_t> except);
  // Restamps the rows now, one statement each; answers their server ids.
  StateResult<std::vector<std::string>> restamp(std::vector<GroupMember> members);
  // touch_group in two steps, so that a change reads the rows it will restamp before it writes
  // anything: a group with the members to restamp (none while touches are deferred), then the
  // restamp, or the note of the group for `item`.
  struct GroupTouch {
    CollisionGroup group;
    std::vector<GroupMember> members;
  };
  StateResult<GroupTouch> read_touch(std::optional<std::int64_t> parent, std::string_view name_key,
                                     std::optional<std::int64_t> except);
  StateResult<std::vector<std::string>> apply_touch(GroupTouch touch, std::int64_t item);
  // Called by a change before its first write with the number of writing statements it will
  // run: inside apply_change_atomic, more than one opens the change's savepoint.
  StateResult<void> before_writes(std::size_t statements);
  StateResult<std::string> sqlite_now_utc();

  sql::Connection db_;
  NameKeyRule name_key_;
  // Set only while apply_deferring_touches runs its change.
  struct Deferral {
    TouchedGroups* into = nullptr;
    std::int64_t seq = 0;
  };
  std::optional<Deferral> deferral_;
  // Set only while apply_change_atomic runs its change.
  sql::SavepointOnDemand* change_savepoint_ = nullptr;
};

// Removes the database file and its "-wal" and "-shm" companions, ignoring failures: a
// companion left behind would be replayed into the file that replaces a corrupt one.
void remove_database_files(const std::filesystem::path& path);

}  // namespace tq::syncstate
