#pragma once

// The renames, moves and deletions the service confirmed, held against the feed until it
// echoes them. The answer to such an edit carries no feed position to order it against the
// feed: a page asked for while the request was out may still show the item as it was, and so
// may a page asked for after the answer, when the edit's echo comes on a later page behind an
// older entry of the item (a colleague's version from before the edit). Applied after the edit
// was recorded, such an entry would put the item's row back as it was (a deleted item back in
// its folder). So every entry of the feed about an item with a held edit gets the edit's name or
// folder laid over it, or is taken as the item's deletion, until the echo comes, or until a
// page asked for after the edit finds the feed read to its end: the echo, if the feed carries
// one, is behind by then. A snapshot lists the items as they stand when it is asked for, so
// only the edits confirmed after that are laid over its entries.
//
// The other order: a page holding the echo, and a colleague's later change of the same name or
// folder, applied while the request is still out. The row then holds the feed's later state,
// and the answer must not write the edit over it. So a rename or a move is registered before it
// is sent, the applied entries about its item note the name or folder they gave the row, and the
// answer asks echoed() first. An edit whose value a colleague happened to set while it was out
// counts as echoed too: the row took that value, and whatever the user's edit changed on the
// service still comes through the feed as an entry of its own, later than the colleague's.
//
// Any thread may call it: the write-back records an edit on the runtime thread, a page is
// applied on the sync pass's lane.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tq/syncstate/server_change.hpp"

namespace tq::drived {

class ConfirmedEdits {
 public:
  // A rename or a move while its request is out, from before it is sent until its answer was
  // recorded or refused.
  class Sending {
   public:
    Sending(ConfirmedEdits& edits, std::string item_id, std::uint64_t ticket)
        : edits_(edits), item_id_(std::move(item_id)), ticket_(ticket) {}
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    ~Sending();

    std::uint64_t ticket() const { return ticket_; }

   private:
    ConfirmedEdits& edits_;
    std::string item_id_;
    std::uint64_t ticket_;
  };

  // Registers a rename or a move of `item_id` about to be sent (`op` says which); any other
  // edit orders itself against the feed and is not registered.
  [[nodiscard]] Sending sending(std::string item_id, syncstate::ServerOp op);

  // Notes what `change`, an entry the store just applied, gave its item's row: the name and
  // folder that the edits of the item still out are waiting to see echoed. Called under the
  // store's lock, in the page's transaction; should that transaction be rolled back, its notes
  // stay, and the pass reads the page again from the anchor held before it, echo included.
  void applied(const syncstate::ServerChange& change);

  // Whether an entry applied while `ticket` (from sending()) was out carried `edit`'s name or
  // folder. Asked under the store's lock before the answer is recorded.
  bool echoed(std::uint64_t ticket, const syncstate::ServerChange& edit) const;

  // How many renames, moves and deletions were confirmed so far.
  std::uint64_t count() const;

  // Records a confirmed edit as written into the item's row and raises the count: a rename
  // holds its name, a move its folder (the client's id for its top level), a deletion that the
  // item is gone; any other edit is not held, since its entry in the feed orders itself (a
  // version by its revision).
  void record(const syncstate::ServerChange& edit);

  // `change`, an entry of the feed, as it is applied. An entry that carries a held name or
  // folder, or the item's deletion, is the feed's echo of that edit, which ends the hold, so
  // that a colleague's later change applies as it comes. Otherwise a held edit lays its name or
  // folder over the entry, whose older state it replaces; everything else in the entry (a
  // colleague's new version, a rename under a held move) still applies. A held deletion makes
  // the entry the item's deletion.
  void lay_over(syncstate::ServerChange& change);
  // The same for `change`, an entry of a snapshot asked for when count() was `read_at`: only
  // the edits confirmed after that are laid over it.
  void lay_over(syncstate::ServerChange& change, std::uint64_t read_at);

  // Forgets the edits confirmed up to `count`: a page of the feed asked for when count() was
  // `count` found it read to its end.
  void forget_through(std::uint64_t count);

 private:
  struct Held {
    std::string value;
    std::uint64_t confirmed_at = 0;  // the count the edit raised
  };
  struct ItemEdits {
    std::optional<Held> name;
    std::optional<Held> folder;
    std::optional<std::uint64_t> gone;  // the count the deletion raised

    bool holds_nothing() const { return !name && !folder && !gone; }
  };

  // A registered edit and the values of its field the applied entries carried since.
  struct Out {
    syncstate::ServerOp op;
    std::set<std::string, std::less<>> carried;
  };
  using OutKey = std::pair<std::string, std::uint64_t>;  // the item's id and the ticket

  void ended(const OutKey& key);

  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;                              // guarded by mutex_
  std::map<std::string, ItemEdits, std::less<>> held_;  // guarded by mutex_: by item id
  std::uint64_t tickets_ = 0;                            // guarded by mutex_
  std::map<OutKey, Out> out_;                            // guarded by mutex_
};

}  // namespace tq::drived
