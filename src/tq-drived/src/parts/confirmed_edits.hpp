#pragma once

// The renames and moves the service confirmed, held for the feed pages asked for before the
// answer came. The answer to a rename or a move carries no feed position to order it against
// the feed: a page asked for while the request was out may still show the item as it was, and
// applied after the edit was recorded it would put the item's row back. Each page notes
// count() before it is asked for; an entry of it about an item whose edit was confirmed after
// that gets the edit's name or folder laid over it, until the feed echoes the edit.
//
// Any thread may call it: the write-back records an edit on the runtime thread, a page is
// applied on the sync pass's lane.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tq/syncstate/server_change.hpp"

namespace tq::drived {

class ConfirmedEdits {
 public:
  // How many renames and moves were confirmed so far.
  std::uint64_t count() const;

  // Records a confirmed edit as written into the item's row and raises the count: a rename
  // holds its name, a move its folder (the client's id for its top level); any other edit is
  // not held, since its entry in the feed orders itself (a version by its revision).
  void record(const syncstate::ServerChange& edit);

  // `change`, an entry of a page asked for when count() was `read_at`, as it is applied. An
  // entry that carries a held name or folder is the feed's echo of that edit, which ends the
  // hold, so that a colleague's later change applies as it comes. Otherwise an edit confirmed
  // after `read_at` lays its name or folder over the entry, whose older state it replaces;
  // everything else in the entry (a colleague's new version, a rename under a held move)
  // still applies.
  void lay_over(syncstate::ServerChange& change, std::uint64_t read_at);

  // Forgets the edits confirmed up to `count`: no page asked for before them is left to apply.
  void forget_through(std::uint64_t count);

 private:
  struct Held {
    std::string value;
    std::uint64_t confirmed_at = 0;  // the count the edit raised
  };
  struct ItemEdits {
    std::optional<Held> name;
    std::optional<Held> folder;
  };

  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;                              // guarded by mutex_
  std::map<std::string, ItemEdits, std::less<>> held_;  // guarded by mutex_: by item id
};

}  // namespace tq::drived
