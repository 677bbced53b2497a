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

}  // namespace

std::uint64_t ConfirmedEdits::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void ConfirmedEdits::record(const syncstate::ServerChange& edit) {
  std::lock_guard lock(mutex_);
  if (edit.op == syncstate::ServerOp::renamed) held_[edit.item_id].name = Held{edit.snapshot.name, ++count_};
  if (edit.op == syncstate::ServerOp::moved) held_[edit.item_id].folder = Held{folder_of(edit), ++count_};
}

void ConfirmedEdits::lay_over(syncstate::ServerChange& change, std::uint64_t read_at) {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(change.item_id);
  if (found == held_.end()) return;
  auto& [name, folder] = found->second;
  if (name && name->value == change.snapshot.name) {
    name.reset();
  } else if (name && name->confirmed_at > read_at) {
    change.snapshot.name = name->value;
  }
  if (folder && folder->value == folder_of(change)) {
    folder.reset();
  } else if (folder && folder->confirmed_at > read_at) {
    change.snapshot.parent_id = folder->value;
  }
  if (!name && !folder) held_.erase(found);
}

void ConfirmedEdits::forget_through(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  for (auto item = held_.begin(); item != held_.end();) {
    auto& [name, folder] = item->second;
    if (name && name->confirmed_at <= count) name.reset();
    if (folder && folder->confirmed_at <= count) folder.reset();
    item = name || folder ? std::next(item) : held_.erase(item);
  }
}

}  // namespace tq::drived
