// Moves the user made while a file's creation was in flight, which the service refused for a
// while once the creation landed. rename() answered 0 for them, so only a refusal for good
// undoes them: meanwhile the file shows where the user put it, and its record owes the move
// (PendingFile::moving_from), which the retry loop makes, after a remount too, with or without
// a node that shows the file.

#include <cerrno>
#include <string>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

bool FuseHost::Mounted::keep_move_owed(Inode inode, const Item& landed, const Error& refusal) {
  if (fuse::refused_for_good(refusal)) return false;
  // Bytes written since the creation are kept already, closed or still being written; else the
  // record is of the bytes that landed, which hold no write to wait for.
  if (!pending_.holds(inode) && keep_closed_pending(inode)) return false;
  const auto key = pending_.key_of(inode);
  if (!key) return false;
  pending_.owe_move(*key, {landed.item_identifier(), landed.item_version().content_version},
                    {landed.parent_item_identifier(), fuse::own_name(landed)});
  replica_.hold_place(inode, true);
  pending_.failed(inode, "not moved yet where the user put it", false);
  // The document still holds the place it leaves, where a new file waits for the move.
  holder_refused({landed.parent_item_identifier(), fuse::own_name(landed)},
                 Error::posix(EAGAIN, "its move away is not taken yet: " + fuse::reason_of(refusal)));
  reschedule();
  return true;
}

FuseHost::Mounted::Inode FuseHost::Mounted::holder_of(Inode inode, const Item& item) const {
  return replica_.inode_of(item.item_identifier()).value_or(inode);
}

void FuseHost::Mounted::make_owed_move(const Node& node, const fuse::Place& from, Done done) {
  const auto inode = node.inode;
  const auto item = node.item;
  // A colleague moved it since: that move stands.
  if (!is_at(*item, from)) {
    show_where_it_is(inode, item);
    return after_owed_move(inode, std::move(done));
  }
  send_move(on_service_at(node, *item), node.parent, node.name,
            [this, inode, item, done = std::move(done)](std::optional<MoveRefusal> refused) {
              if (refused && keep_move_owed(inode, *item, refused->error)) return done(std::nullopt);
              if (refused && refused->between_folders && fuse::made_only_by_copying(refused->error)) {
                copy_to_its_place(inode, item);
                return done(std::nullopt);
              }
              if (refused) move_refused(inode, item, pending_.key_of(inode), refused->error);
              after_owed_move(inode, std::move(done));
            });
}

void FuseHost::Mounted::after_owed_move(Inode inode, Done done) {
  const auto key = pending_.key_of(inode);
  if (key) pending_.move_made(*key);
  // A creation may wait for the place the document left.
  reschedule();
  const auto current = replica_.find(inode);
  if (current && current->dirty) return send_now(inode, std::move(done));
  pending_.settle(inode);
  landed_over(inode, key, std::move(done));
}

void FuseHost::Mounted::move_refused(Inode inode, const std::shared_ptr<const Item>& item,
                                     const std::optional<std::string>& key, const Error& refusal) {
  if (const auto node = replica_.find(inode)) {
    system_log("FuseHost: \"" + node->name + "\" (" + item->item_identifier() + ") stays where the service has it, as \"" +
                   item->filename() + "\": its move there was refused for good: " + fuse::reason_of(refusal),
               SystemLogLevel::warning);
  }
  show_where_it_is(inode, item);
  // What it replaced where the user put it was never replaced at the service.
  if (key) give_back_replaced(*key, std::nullopt);
}

void FuseHost::Mounted::show_where_it_is(Inode inode, const std::shared_ptr<const Item>& item) {
  replica_.hold_place(inode, false);
  tell_kernel(replica_.take_item(inode, item));
}

void FuseHost::Mounted::send_owed_move(const fuse::PendingFile& file) {
  using Found = std::expected<std::shared_ptr<const Item>, Error>;
  fuse::item(*extension_, steps_, file.item,
             until_answered<Found>([this, file, waiting = waiting(), in_flight = send_in_flight()](Found found) {
               if (!found) {
                 failed_waiting(file.key, found.error());
                 return follow_read_back(file.key);
               }
               // Made by an answer the end of a mount cut, or a colleague moved it since, whose move stands.
               if (!is_at(**found, *file.moving_from)) {
                 owed_move_ended(file.key, *found, {file.parent, file.name});
                 return follow_read_back(file.key);
               }
               move_to_its_place(file.key, *found, {file.parent, file.name});
             }));
}

void FuseHost::Mounted::owed_move_ended(const std::string& key, const std::shared_ptr<const Item>& item,
                                        const fuse::Place& given) {
  pending_.move_made(key);
  if (const auto node = pending_.attached_to(key)) show_where_it_is(node->inode, item);
  // In the folder the user put it in, the document takes the place of what it replaced there
  // now, as when its move is answered: that deletion does not wait for the bytes the record
  // still sends, and the document shows under the user's name rather than the one the service
  // gives it apart from the replaced one meanwhile, which would leave that name free.
  if (item->parent_item_identifier() == given.parent && release_replaced(key, item->item_identifier(), given)) {
    delete_owed([] {});
  }
  reschedule();
}

bool FuseHost::Mounted::show_where_owed(Inode inode, const fuse::PendingFile& file) {
  const auto folder = replica_.inode_of(file.parent);
  if (!file.moving_from || !folder || place_of(inode) != file.moving_from) return false;
  replica_.move_local(inode, *folder, file.name);
  replica_.hold_place(inode, true);
  return true;
}

}  // namespace tq::platform::file_provider
