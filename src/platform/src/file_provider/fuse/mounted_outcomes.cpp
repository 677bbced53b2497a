// What each outcome of a file's unsent bytes settles. A file's bytes land at the service, are
// refused for good, are removed here, or are overtaken by a later file that took their place;
// each is one transition, made here, which settles every record that waits on it: the
// deletion of what the file replaced is made, undone, or passed on to the file that follows.

#include <algorithm>

#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::landed_over(Inode node, const std::optional<std::string>& key, Done done) {
  const auto landed = replica_.find(node);
  const auto by = landed && landed->is_sent() ? std::optional(landed->identifier) : std::nullopt;
  if (!key || !release_replaced(*key, by)) return done(std::nullopt);
  delete_replaced(node, std::move(done));
}

bool FuseHost::Mounted::release_replaced(const std::string& key, const std::optional<ItemIdentifier>& by,
                                         const std::optional<fuse::Place>& given) {
  const auto inode = by ? replica_.inode_of(*by) : std::nullopt;
  // Shown under the replaced name only where the user gave it that name: one moved or renamed
  // away since, or a copy whose first document is what is deleted, keeps its own.
  const auto released = owed_.released_by(key, by, inode ? given_place_of(*inode) : given);
  for (const auto& removal : released) {
    if (removal.by) tell_kernel(replica_.show_as(*removal.by, removal.name));
  }
  return !released.empty();
}

void FuseHost::Mounted::pass_on_replaced(const Node& replaced, Inode by) {
  const auto key = pending_.key_of(replaced.inode);
  if (!key) return;
  const auto node = replica_.find(by);
  if (node && node->is_sent()) {
    if (release_replaced(*key, node->identifier)) delete_owed([] {});
  } else if (const auto to = pending_.key_of(by)) {
    owed_.carried(*key, *to);
  }
}

void FuseHost::Mounted::set_aside(const std::optional<std::string>& key, std::optional<Inode> refused) {
  if (!key) return;
  const auto node = refused ? replica_.find(*refused) : std::nullopt;
  // A document shows the service's version again, unless it was written after the close whose
  // bytes were refused; the next open fetches it.
  if (node && node->is_sent() && !pending_.holds(node->inode) &&
      replica_.mark_clean(node->inode, node->writes, std::nullopt)) {
    tell_kernel({{fuse::KernelNotice::Kind::contents, node->inode, {}}});
  }
  // A new file stays, but no longer keeps a document of the service's out of its name.
  if (node && !node->is_sent()) replica_.mark_refused(node->inode);
  give_back_replaced(*key, node);
}

void FuseHost::Mounted::give_back_replaced(const std::string& key, const std::optional<Node>& refused) {
  for (const auto& removal : owed_.restored_by(key)) {
    // The refused file leaves the name of the document it was to replace, so that the folder
    // shows what the service has; its bytes are kept aside (logged with their place).
    if (refused && refused->parent != 0 && refused->name == removal.name) {
      forget(refused->inode);
      tell_kernel({{fuse::KernelNotice::Kind::entry, refused->parent, refused->name}});
    }
    show_replaced_again(removal);
    // Shown where the service holds it, the document takes back the place held for its deletion.
    holder_deletion_answered(removal, std::nullopt);
  }
}

void FuseHost::Mounted::show_replaced_again(const fuse::OwedRemoval& removal) {
  system_log("FuseHost: \"" + removal.name + "\" (" + removal.item +
                 ") shows again: the file that replaced it here was refused for good",
             SystemLogLevel::warning);
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, removal.item,
             until_answered<Found>([this, identifier = removal.item, waiting = waiting()](Found found) {
               tell_kernel(replica_.show_again(identifier, found ? *found : nullptr));
             }));
}

void FuseHost::Mounted::supersede(Inode replaced, Successor successor) {
  {
    std::scoped_lock lock(sends_mutex_);
    if (sends_.contains(replaced)) {
      pending_.follow(successor.inode, replaced, true);
      successors_.insert_or_assign(replaced, successor);
      return;
    }
  }
  // A save sent from its record, or read back after a mount that ended before its answer, may
  // be at the provider as well: the successor waits for its answer.
  if (pending_.follow(successor.inode, replaced, false)) return reschedule();
  hand_on(replaced, successor);
}

void FuseHost::Mounted::hand_on(Inode replaced, Successor successor) {
  // The end of the mount cut the wait for the save handed on, which may still land: its record
  // stays, and the next mount sends it before the successor that follows it.
  if (cutoff_.has_cut()) return;
  const auto from = pending_.key_of(replaced);
  const auto to = pending_.key_of(successor.inode);
  if (from && to) {
    owed_.carried(*from, *to);
    // The move the service has yet to make is the successor's, made before its bytes go.
    if (pending_.take_owed_move(*from, *to)) replica_.hold_place(successor.inode, true);
  }
  // Sent at once, the successor's bytes would race the earlier save the replaced ones waited
  // for, and that save could land last.
  pending_.take_over_wait(successor.inode, replaced);
  pending_.settle(replaced);
  if (successor.ready) send_contents(successor.inode, [](std::optional<int>) {});
  // Saves that waited for the replaced one go on now. A writer that closed the successor while
  // it followed the save left its bytes to the follower.
  reschedule();
}

bool FuseHost::Mounted::handed_on(const Node& node) const {
  std::scoped_lock lock(sends_mutex_);
  return successors_.contains(node.inode);
}

void FuseHost::Mounted::follow_landed(const WrittenItem& written) {
  // The save of a document whose place a later save took: that save now follows this version.
  if (written.should_fetch_content) return;
  const auto& item = *written.item;
  if (const auto holder = replica_.inode_of(item.item_identifier())) {
    pending_.rebase(*holder, item.item_identifier(), item.item_version().content_version);
  }
}

void FuseHost::Mounted::release_settled_replacements() {
  // A replacement whose record is gone reached the service before a killed host could release
  // what it replaced: those deletions are due.
  for (const auto& removal : owed_.all()) {
    const auto landed = std::ranges::find_if(removal.after, [this](const auto& key) { return !pending_.has(key); });
    if (landed == removal.after.end()) continue;
    system_log("FuseHost: the file that replaced \"" + removal.name + "\" (" + removal.item +
               ") reached the service before the host stopped; its deletion is due");
    owed_.released_by(*landed, std::nullopt, std::nullopt);
  }
}

}  // namespace tq::platform::file_provider
