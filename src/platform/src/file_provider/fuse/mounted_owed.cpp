// Deletions the host owes the service: documents a rename here replaced, and what a removed
// file's creation made. Each removes the version that was replaced, never a newer one.

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::send_save(FrameworkItemFields fields, ItemVersion base, Url contents,
                                  fuse::Answered<std::expected<WrittenItem, Error>> answered) {
  auto item = fields.item_identifier;
  owed_.saving(item);
  using Written = std::expected<WrittenItem, Error>;
  // The end of the mount ends the wait as well: a save it cut is not known to have made anything.
  fuse::modify(*extension_, steps_, std::move(fields), base, field_contents, std::move(contents),
               until_answered<Written>([this, item = std::move(item), answered = std::move(answered),
                                        waiting = waiting()](Written written) {
                 // A version someone else saved first is not the user's to delete.
                 const bool landed = written && !written->should_fetch_content;
                 const auto made = landed ? std::optional(written->item->item_version()) : std::nullopt;
                 // The replica takes the version first: a rename that looks at it from now on
                 // owes the deletion of that version, and does not wait.
                 answered(std::move(written));
                 if (owed_.saved(item, made)) delete_owed([] {});
               }));
}

void FuseHost::Mounted::replace_once_sent(Inode node, const Node& replaced) {
  const auto replacing = replica_.find(node);
  const bool waits = replacing && !replacing->is_sent();
  // A save of the document's that landed since the rename looked it up is the user's too.
  const auto version = replica_.find(replaced.inode).value_or(replaced).item->item_version();
  const auto folder = replica_.find(replaced.parent);
  // A document whose move is owed is still where its creation landed, and the provider would
  // take a new file offered there for that creation: the place stays held until it is deleted.
  const auto ends = pending_.withdraw_moved(replaced.inode);
  forget(replaced.inode);
  replica_.hide(replaced.identifier);
  const auto awaited = waits ? pending_.key_of(node) : std::nullopt;
  std::optional<ItemIdentifier> by;
  if (replacing && !waits) {
    by = replacing->identifier;
    tell_kernel(replica_.show_as(*by, replaced.name));
  }
  owed_.owe({.item = replaced.identifier,
             .name = replaced.name,
             .parent = folder ? std::optional(folder->identifier) : std::nullopt,
             .version = version,
             .after = awaited ? std::vector{*awaited} : std::vector<std::string>{},
             .by = by,
             .ends = ends});
}

void FuseHost::Mounted::take_over_replaced(Inode inode) {
  const auto key = pending_.key_of(inode);
  const auto place = place_of(inode);
  if (key && place) owed_.taken_over(*place, *key);
}

void FuseHost::Mounted::delete_replaced(Inode node, Done done) {
  delete_owed([this, node, done = std::move(done)] {
    // While both were on the service, the provider may have named this one apart. A name
    // another node shows meanwhile (a twin of the replaced document) stays that node's.
    const auto current = replica_.find(node);
    if (!current || !current->is_sent() || !current->kept_name || *current->kept_name == current->name) {
      return done(std::nullopt);
    }
    if (const auto other = replica_.child(current->parent, *current->kept_name); other && other->inode != node) {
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
  auto next = [this, removals = std::move(removals), then = std::move(then)]() mutable {
    delete_each_owed(std::move(removals), std::move(then));
  };
  // Only the version that was replaced is deleted: the extension deletes whatever version the
  // service holds, so the one it knows now is compared first.
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, item,
             within<Found>(settings_.answer_deadline, [this, removal = std::move(removal), next = std::move(next),
                                                       waiting = waiting()](Found found) mutable {
               if (found && (*found)->item_version().content_version != removal.version.content_version) {
                 keep_newer(removal, *found);
                 return next();
               }
               const auto refused = found ? std::nullopt : std::optional(found.error());
               if (refused && !refused->is(file_provider_error_domain, no_such_item)) {
                 return owed_deletion_answered(removal, refused, std::move(next));
               }
               delete_owed_version(std::move(removal), std::move(next));
             }));
}

void FuseHost::Mounted::delete_owed_version(fuse::OwedRemoval removal, std::function<void()> next) {
  const auto item = removal.item;
  const auto version = removal.version;
  fuse::remove(*extension_, steps_, item, version,
               within<std::optional<Error>>(settings_.answer_deadline, [this, removal = std::move(removal),
                                                                        next = std::move(next),
                                                                        waiting = waiting()](std::optional<Error> refused) {
                 owed_deletion_answered(removal, refused, next);
               }));
}

void FuseHost::Mounted::owed_deletion_answered(const fuse::OwedRemoval& removal, const std::optional<Error>& refused,
                                               const std::function<void()>& next) {
  // An item the service no longer knows needs no deletion.
  const bool gone = !refused || refused->is(file_provider_error_domain, no_such_item);
  if (gone) {
    owed_.deleted(removal.item);
    // The provider no longer has a reason to name the replacement apart.
    if (removal.by) tell_kernel(replica_.drop_shown_name(*removal.by));
  } else {
    system_log("FuseHost: \"" + removal.name + "\" (" + removal.item +
                   ") was replaced here, and its deletion at the service is tried again later: " +
                   fuse::reason_of(*refused),
               SystemLogLevel::warning);
    owed_.refused(removal.item);
    reschedule();
  }
  holder_deletion_answered(removal, gone ? std::nullopt : refused);
  next();
}

void FuseHost::Mounted::keep_newer(const fuse::OwedRemoval& removal, const std::shared_ptr<const Item>& newer) {
  system_log("FuseHost: \"" + removal.name + "\" (" + removal.item +
                 ") was replaced here, but someone saved a newer version of it at the service meanwhile: it is "
                 "kept, and shows beside the file that replaced it",
             SystemLogLevel::warning);
  owed_.deleted(removal.item);
  holder_deletion_answered(removal, std::nullopt);
  if (!removal.by) return tell_kernel(replica_.show_again(removal.item, newer));
  // The replacement leaves the name it was shown under first, so that the two show side by side.
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, *removal.by,
             until_answered<Found>([this, removal, newer, waiting = waiting()](Found found) {
               if (found) tell_kernel(replica_.show_under_own_name(*found));
               tell_kernel(replica_.show_again(removal.item, newer));
             }));
}

void FuseHost::Mounted::delete_each(std::vector<Node> items, std::function<void()> then) {
  if (items.empty()) return then();
  const auto item = std::move(items.back());
  items.pop_back();
  fuse::remove(*extension_, steps_, item.identifier, item.item->item_version(),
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
