#pragma once

// Documents on the service that a rename here replaced. rename() answered 0, so each is gone
// from the tree at once and stays hidden from every listing and change pass; its deletion at
// the service is owed until the service has made it. One that replaced a file not on the
// service yet waits for that file to get there (`after`: the key of its pending bytes, which
// is never given to another file while a deletion waits on it), so that a failed creation
// never leaves the service without either. Each outcome of that file settles what waits on
// it: landed or removed here, the deletion is due; refused for good, the document is the
// user's again; replaced in turn by another file, the deletion waits on that one. A file put
// under the name after that file left it has the name now, and the deletion waits on it. What the
// creation of a file removed here made is owed its deletion too, which ends that withdrawn
// creation (`ends`). A deletion removes the version that was replaced, never a newer one: a
// save of the host's own, in flight when the rename replaced its document, makes that version,
// so the deletion waits for its answer (`saving`, `saved`). What a creation made where a copy
// replaces it now (`made_there`) still holds its name in its folder until it is deleted: the
// provider knows it by the place that creation was offered at, and takes a new file offered
// there for it, so such a creation waits (`holds`), unless it is the file the deletion waits
// for. The list is kept in one file, written whole at each change, so that an unmount or a
// killed host owes the same deletions at the next mount; a deletion refused for a while is
// tried again later, each wait twice the one before, and one refused for good is owed no more.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pending_files.hpp"
#include "tq/platform/file_provider/item.hpp"

namespace tq::platform::file_provider::fuse {

struct OwedRemoval {
  ItemIdentifier item{};
  // Its name where it was replaced, and for the log.
  std::string name{};
  // The folder it was replaced in, where the deletion waits for a file put under its name
  // since as well (taken_over); none for what a withdrawn creation made.
  std::optional<ItemIdentifier> parent{};
  ItemVersion version{};
  // Where the service held that version, under the name it stores for it: a colleague who
  // renamed or moved the document since made it theirs. Lists written before it was kept lack it.
  std::optional<Place> held_at{};
  // The keys of the pending files whose arrival at the service the deletion waits for: the
  // file that replaced it, and each file put under its name since.
  std::vector<std::string> after{};
  // The item that replaced it, once on the service; shown under `name` meanwhile.
  std::optional<ItemIdentifier> by{};
  // The key of the withdrawn creation that made it (removed here, or replaced while its move
  // was owed): that withdrawal ends once it is deleted, or shows again.
  std::optional<std::string> ends{};
  // Made where it is by a creation offered there, whose file a copy carried elsewhere: the
  // provider takes a new file offered there for it until it is deleted (holds).
  bool made_there = false;
};

// Whether `item`, as the service holds it now, is still what `removal` replaced: the same
// content where it was. The provider names one of two documents under one name apart by a
// number ("Q1 (2).pdf"), as the rename over this one may have made it do: a name that differs
// only so is still its own. Another version, name or folder is someone else's change since.
bool is_as_replaced(const OwedRemoval& removal, const Item& item);

class OwedRemovals {
 public:
  OwedRemovals(std::filesystem::path file, std::chrono::milliseconds first_retry);

  // Reads what an earlier mount still owed, due at once unless it waits for a file. A list
  // that cannot be read is logged, and owes nothing.
  void open();
  void owe(OwedRemoval removal);
  // The pending file `key` reached the service as `by`, or was removed here (none): what it
  // replaced is due. `by` shows under the name of what it replaced at `shown_at`, the place the
  // user gave it, until that is deleted; what it replaced elsewhere (a document in the folder it
  // was moved from, what a copy's first creation made) lends it no name. What it replaced.
  std::vector<OwedRemoval> released_by(const std::string& key, const std::optional<ItemIdentifier>& by,
                                       const std::optional<Place>& shown_at);
  // The pending file `key` was refused for good: what it alone was awaited for is owed nothing
  // and shows again, but for what its own creation made where a copy was to replace it, whose
  // deletion is due. What it replaced.
  std::vector<OwedRemoval> restored_by(const std::string& key);
  // The pending file `from` was replaced by the pending file `to`: what waited on the one waits
  // on the other.
  void carried(const std::string& from, const std::string& to);
  // The pending file `key` came to stand at `place`, the name of a document whose deletion
  // waits for another file that has left that name since: the name is this file's now, and
  // the deletion waits for it as well, so that the two never meet on the service. Not the
  // deletion of what a creation made there: the provider would take the file for that
  // document, so the file waits for the deletion instead (holds).
  void taken_over(const Place& place, const std::string& key);
  // The replacing item `by` was renamed or moved here: it no longer shows under a replaced name.
  void stop_showing(const ItemIdentifier& by);
  // Whether a document a creation made at `place` is still there for a creation there of the
  // pending file `key` (none: not recorded yet): not for the file its deletion waits for.
  bool holds(const Place& place, const std::optional<std::string>& key) const;
  // The highest key a deletion waits on, so that no new pending file is given it.
  std::uint64_t highest_key() const;
  std::vector<OwedRemoval> all() const;
  // Deletions whose time has come; each is handed out once and ends with one of the two calls after it.
  std::vector<OwedRemoval> due(Clock::time_point now);
  // A save of `item` was sent: a deletion owed for it is not due until the save is answered.
  void saving(const ItemIdentifier& item);
  // That save was answered, having made `made` (none: it made no version of the user's, as a
  // refused or overtaken one): a deletion owed for the item removes that version, and is due
  // once no other save of it is in flight. Whether it is due now.
  bool saved(const ItemIdentifier& item, const std::optional<ItemVersion>& made);
  // The items whose deletions wait for saves in flight.
  std::vector<ItemIdentifier> waiting_for_saves() const;
  // Made, or no longer owed (someone changed the document since, or the service refuses its
  // deletion for good).
  void deleted(const ItemIdentifier& item);
  void refused(const ItemIdentifier& item);
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Entry {
    OwedRemoval removal;
    unsigned attempts = 0;
    Clock::time_point due{};
    bool deleting = false;
  };

  void write_locked() const;
  // Applies `change` to each entry whose removal `matches`, writing the list once if any did;
  // the removals as changed.
  std::vector<OwedRemoval> change_each_locked(const std::function<bool(const OwedRemoval&)>& matches,
                                              const std::function<void(Entry&)>& change);

  const std::filesystem::path file_;
  const std::chrono::milliseconds first_retry_;
  mutable std::mutex mutex_;
  std::map<ItemIdentifier, Entry> entries_;  // guarded by mutex_
  // Saves in flight, by item; only this mount's, so a list read at mount waits for none.
  std::map<ItemIdentifier, unsigned> saving_;  // guarded by mutex_
};

}  // namespace tq::platform::file_provider::fuse
