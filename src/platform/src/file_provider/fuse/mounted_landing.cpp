// Answers to a file's creation that land after the user changed the file: the user's later
// move, rename, replacement or removal is what stands, so the answer is carried forward to it
// rather than applied over it.

#include <cerrno>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::took_created(const Node& as_sent, const WrittenItem& written, Done done) {
  const auto inode = as_sent.inode;
  // Taken before the bytes settle: what the file replaced waits for this key.
  const auto key = pending_.key_of(inode);
  auto landed = replica_.take_created(inode, written.item, as_sent.parent, as_sent.name);
  tell_kernel(std::move(landed.notices));
  using Landing = fuse::Replica::Landing;
  if (landed.landing == Landing::removed_since) {
    undo_creation(as_sent, *written.item);
    return done(std::nullopt);
  }
  sent(inode, as_sent.writes, written);
  if (landed.landing == Landing::placed) return landed_over(inode, key, std::move(done));
  const auto node = replica_.find(inode);
  const auto folder = replica_.inode_of(written.item->parent_item_identifier());
  if (!node || !folder) return done(std::nullopt);
  // The move the user made while the file was sent, made now from where it was sent to.
  auto on_service = *node;
  on_service.parent = *folder;
  on_service.name = written.item->filename();
  move_sent(on_service, node->parent, node->name,
            [this, inode, key, item = written.item, done = std::move(done)](std::optional<int> failed) {
              if (!failed) return landed_over(inode, key, done);
              if (failed == EXDEV) {
                copy_to_its_place(inode, item);
                return done(std::nullopt);
              }
              // The bytes are on the service, where they were sent; the node shows them there.
              tell_kernel(replica_.take_item(inode, item));
              done(std::nullopt);
            });
}

void FuseHost::Mounted::copy_to_its_place(Inode inode, const std::shared_ptr<const Item>& landed) {
  // rename() answered 0 for a move the service makes only by copying (into another client's
  // folder), as mv makes it when rename() cannot: the file is made anew where the user put it,
  // and the document its creation made where it was is deleted once the new one is there.
  replica_.forget_item(inode);
  const auto refused = keep_closed_pending(inode);
  const auto key = pending_.key_of(inode);
  // Bytes that cannot be recorded stay in the folder for this mount; the document stays on
  // the service, to be listed again at the next.
  if (refused || !key) return;
  owed_.owe({.item = landed->item_identifier(),
             .name = landed->filename(),
             .version = landed->item_version(),
             .after = key});
  mark_written(inode);
  // No program waits for this send: a failure keeps the bytes pending, sent again later.
  send_closed(inode, [](std::optional<int>) {});
}

void FuseHost::Mounted::replace_once_sent(Inode node, const Node& replaced) {
  const auto replacing = replica_.find(node);
  const bool waits = replacing && !replacing->is_sent();
  forget(replaced.inode);
  replica_.hide(replaced.identifier);
  std::optional<ItemIdentifier> by;
  if (replacing && !waits) {
    by = replacing->identifier;
    tell_kernel(replica_.show_as(*by, replaced.name));
  }
  owed_.owe({.item = replaced.identifier,
             .name = replaced.name,
             .version = replaced.item->item_version(),
             .after = waits ? pending_.key_of(node) : std::nullopt,
             .by = by});
}

bool FuseHost::Mounted::release_replaced(const std::string& key, const std::optional<ItemIdentifier>& by) {
  const auto released = owed_.released_by(key, by);
  for (const auto& removal : released) {
    if (by) tell_kernel(replica_.show_as(*by, removal.name));
  }
  return !released.empty();
}

void FuseHost::Mounted::landed_over(Inode node, const std::optional<std::string>& key, Done done) {
  const auto landed = replica_.find(node);
  const auto by = landed && landed->is_sent() ? std::optional(landed->identifier) : std::nullopt;
  if (!key || !release_replaced(*key, by)) return done(std::nullopt);
  delete_replaced(node, std::move(done));
}

void FuseHost::Mounted::delete_replaced(Inode node, Done done) {
  delete_owed([this, node, done = std::move(done)] {
    // While both were on the service, the provider may have named this one apart.
    const auto current = replica_.find(node);
    if (!current || !current->is_sent() || !current->kept_name || *current->kept_name == current->name) {
      return done(std::nullopt);
    }
    move_sent(*current, current->parent, *current->kept_name, done);
  });
}

void FuseHost::Mounted::delete_owed(std::function<void()> then) {
  delete_each_owed(owed_.due(fuse::Clock::now()), std::move(then));
}

void FuseHost::Mounted::delete_each_owed(std::vector<fuse::OwedRemoval> removals, std::function<void()> then) {
  if (removals.empty()) return then();
  auto removal = std::move(removals.back());
  removals.pop_back();
  const auto item = removal.item;
  const auto version = removal.version;
  fuse::remove(*extension_, item, version,
               within<std::optional<Error>>(settings_.answer_deadline, [this, removal = std::move(removal),
                                                                        removals = std::move(removals),
                                                                        then = std::move(then),
                                                                        waiting = waiting()](std::optional<Error> refused) mutable {
                 // An item the service no longer knows needs no deletion.
                 if (!refused || refused->is(file_provider_error_domain, no_such_item)) {
                   owed_.deleted(removal.item);
                   // The provider no longer has a reason to name the replacement apart.
                   if (removal.by) replica_.drop_shown_name(*removal.by);
                 } else {
                   system_log("FuseHost: \"" + removal.name + "\" (" + removal.item +
                                  ") was replaced here, and its deletion at the service is tried again later: " +
                                  fuse::reason_of(*refused),
                              SystemLogLevel::warning);
                   owed_.refused(removal.item);
                   reschedule();
                 }
                 delete_each_owed(std::move(removals), std::move(then));
               }));
}

void FuseHost::Mounted::delete_each(std::vector<Node> items, std::function<void()> then) {
  if (items.empty()) return then();
  const auto item = std::move(items.back());
  items.pop_back();
  fuse::remove(*extension_, item.identifier, item.item->item_version(),
               within<std::optional<Error>>(settings_.answer_deadline, [this, item, items = std::move(items),
                                                                        then = std::move(then),
                                                                        waiting = waiting()](std::optional<Error> refused) mutable {
                 // No program waits for this answer: a failure is for the log only.
                 if (refused) {
                   system_log("FuseHost: \"" + item.name + "\" (" + item.identifier +
                                  ") was removed here, but stays on the service: " + fuse::reason_of(*refused),
                              SystemLogLevel::warning);
                 }
                 delete_each(std::move(items), std::move(then));
               }));
}

void FuseHost::Mounted::delete_in_background(const Node& node) {
  delete_each({node}, [] {});
}

}  // namespace tq::platform::file_provider
