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
  const auto current = replica_.find(replaced.inode).value_or(replaced).item;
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
             .version = current->item_version(),
             // Where the service has it, which a file whose move is owed does not show.
             .held_at = fuse::Place{current->parent_item_identifier(), current->stored_filename()},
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
  // Only what was replaced is deleted: the extension deletes whatever the service holds, so
  // what it knows now is compared first.
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, item,
             within<Found>(settings_.answer_deadline, [this, removal = std::move(removal), next = std::move(next),
                                                       waiting = waiting()](Found found) mutable {
               if (found && !fuse::is_as_replaced(removal, **found)) {
                 keep_replaced(removal, *found, "someone changed it at the service since");
                 return next();
               }
               const auto refused = found ? std::nullopt : std::optional(found.error());
               if (refused && !refused->is(file_provider_error_domain, no_such_item)) {
                 return owed_deletion_answered(removal, nullptr, refused, std::move(next));
               }
               delete_owed_version(std::move(removal), found ? *found : nullptr, std::move(next));
             }));
}

void FuseHost::Mounted::delete_owed_version(fuse::OwedRemoval removal, std::shared_ptr<const Item> current,
                                            std::function<void()> next) {
  const auto item = removal.item;
  const auto version = removal.version;
  fuse::remove(*extension_, steps_, item, version,
               within<std::optional<Error>>(settings_.answer_deadline, [this, removal = std::move(removal),
                                                                        current = std::move(current),
                                                                        next = std::move(next),
                                                                        waiting = waiting()](std::optional<Error> refused) {
                 owed_deletion_answered(removal, current, refused, next);
               }));
}

void FuseHost::Mounted::owed_deletion_answered(const fuse::OwedRemoval& removal,
                                               const std::shared_ptr<const Item>& current,
                                               const std::optional<Error>& refused, const std::function<void()>& next) {
  // An item the service no longer knows needs no deletion.
  if (!refused || refused->is(file_provider_error_domain, no_such_item)) {
    owed_.deleted(removal.item);
    // The provider no longer has a reason to name the replacement apart.
    if (removal.by) tell_kernel(replica_.drop_shown_name(*removal.by));
    holder_deletion_answered(removal, std::nullopt);
  } else if (fuse::refused_for_good(*refused)) {
    keep_replaced(removal, current, "the service refuses to delete it: " + fuse::reason_of(*refused));
  } else {
    system_log("FuseHost: \"" + removal.name + "\" (" + removal.item +
                   ") was replaced here, and its deletion at the service is tried again later: " +
                   fuse::reason_of(*refused),
               SystemLogLevel::warning);
    owed_.refused(removal.item);
    reschedule();
    holder_deletion_answered(removal, refused);
  }
  next();
}

void FuseHost::Mounted::keep_replaced(const fuse::OwedRemoval& removal, const std::shared_ptr<const Item>& kept,
                                      const std::string& why) {
  system_log("FuseHost: \"" + removal.name + "\" (" + removal.item + ") was replaced or removed here, but " + why +
                 ": it is kept, and shows where the service has it",
             SystemLogLevel::warning);
  owed_.deleted(removal.item);
  holder_deletion_answered(removal, std::nullopt);
  if (!removal.by) return tell_kernel(replica_.show_again(removal.item, kept));
  // The replacement leaves the name it was shown under first, so that the two show side by side.
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, *removal.by,
             until_answered<Found>([this, removal, kept, waiting = waiting()](Found found) {
               if (found) tell_kernel(replica_.show_under_own_name(*found));
               tell_kernel(replica_.show_again(removal.item, kept));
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
