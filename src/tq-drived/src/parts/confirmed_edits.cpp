/*
 * Keeps two tables under one mutex: edits still being sent, by item and ticket, and confirmed
 * edits not yet seen in the feed, by item. sending() opens an entry in the first and the end of
 * the Sending removes it, while applied() and echoed() fill and query it. record() fills the
 * second, and lay_over() and forget_through() empty it.
 */
#include "parts/confirmed_edits.hpp"

#include <iterator>
#include <utility>

namespace tq::drived {

namespace {

// The folder an entry files its item in; the feed leaves it out at the client's top level,
// where the item's row names the client.
std::string folder_of(const syncstate::ServerChange& change) {
  const auto& parent = change.snapshot.parent_id;
  return parent && !parent->empty() ? *parent : change.account_id;
}

// The field of the entry that an edit of kind `op` owns: the name of a rename, the folder of a move.
std::string value_of(syncstate::ServerOp op, const syncstate::ServerChange& change) {
  return op == syncstate::ServerOp::renamed ? change.snapshot.name : folder_of(change);
}

}  // namespace

ConfirmedEdits::Sending::~Sending() { edits_.ended({item_id_, ticket_}); }

ConfirmedEdits::Sending ConfirmedEdits::sending(std::string item_id, syncstate::ServerOp op) {
  std::lock_guard lock(mutex_);
  const auto ticket = ++tickets_;
  out_.emplace(OutKey{item_id, ticket}, Out{op, {}});
  return Sending(*this, std::move(item_id), ticket);
}

void ConfirmedEdits::ended(const OutKey& key) {
  std::lock_guard lock(mutex_);
  out_.erase(key);
}

void ConfirmedEdits::applied(const syncstate::ServerChange& change) {
  std::lock_guard lock(mutex_);
  // Tickets start at 1, so searching from 0 finds the item's first entry, and the loop covers its
  // edits in ticket order.
  for (auto out = out_.lower_bound({change.item_id, 0}); out != out_.end() && out->first.first == change.item_id;
       ++out) {
    out->second.carried.insert(value_of(out->second.op, change));
  }
}

bool ConfirmedEdits::echoed(std::uint64_t ticket, const syncstate::ServerChange& edit) const {
  std::lock_guard lock(mutex_);
  const auto out = out_.find({edit.item_id, ticket});
  // The entry goes when its Sending is destroyed, after which the answer is false; so ask while
  // the Sending is alive.
  return out != out_.end() && out->second.carried.contains(value_of(out->second.op, edit));
}

std::uint64_t ConfirmedEdits::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void ConfirmedEdits::record(const syncstate::ServerChange& edit) {
  std::lock_guard lock(mutex_);
  // A second rename of the item replaces the first and takes a new count, so forgetting through
  // the older count leaves it held.
  if (edit.op == syncstate::ServerOp::renamed) held_[edit.item_id].name = Held{edit.snapshot.name, ++count_};
  if (edit.op == syncstate::ServerOp::moved) held_[edit.item_id].folder = Held{folder_of(edit), ++count_};
  if (edit.op == syncstate::ServerOp::trashed) held_[edit.item_id].gone = ++count_;
}

// Counts start at 1, so with 0 every held edit is newer than the read.
void ConfirmedEdits::lay_over(syncstate::ServerChange& change) { lay_over(change, 0); }

void ConfirmedEdits::lay_over(syncstate::ServerChange& change, std::uint64_t read_at) {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(change.item_id);
  if (found == held_.end()) return;
  auto& [name, folder, gone] = found->second;
  if (gone && change.op == syncstate::ServerOp::trashed) {
    gone.reset();
  } else if (gone && *gone > read_at) {
    change.op = syncstate::ServerOp::trashed;
  }
  // With "B" held at count 3, an entry saying "A" becomes "B" if read at 2 and stays "A" if read
  // at 3. An entry saying "B" ends the hold in either case.
  if (name && name->value == change.snapshot.name) {
    name.reset();
  } else if (name && name->confirmed_at > read_at) {
    change.snapshot.name = name->value;
  }
  // Compared through folder_of(), so an entry without a parent matches a hold on the client's top
  // level.
  if (folder && folder->value == folder_of(change)) {
    folder.reset();
  } else if (folder && folder->confirmed_at > read_at) {
    change.snapshot.parent_id = folder->value;
  }
  // Comes last, because name, folder and gone refer into the erased element.
  if (found->second.holds_nothing()) held_.erase(found);
}

void ConfirmedEdits::forget_through(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  for (auto item = held_.begin(); item != held_.end();) {
    auto& [name, folder, gone] = item->second;
    // With holds at 2 and 5, a count of 4 drops the first and keeps the second.
    if (name && name->confirmed_at <= count) name.reset();
    if (folder && folder->confirmed_at <= count) folder.reset();
    if (gone && *gone <= count) gone.reset();
    item = item->second.holds_nothing() ? held_.erase(item) : std::next(item);
  }
}

}  // namespace tq::drived
