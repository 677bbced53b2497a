// Answers to a file's creation that land after the user changed the file: the user's later
// move, rename, replacement or removal is what stands, so the answer is carried forward to it
// rather than applied over it.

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
  if (landed.landing == Landing::placed) {
    sent(inode, as_sent.writes, written);
    return landed_over(inode, key, std::move(done));
  }
  // Taken before the bytes settle, which lets go of the place.
  auto leaving = vacating(*written.item);
  sent(inode, as_sent.writes, written);
  move_node_to_its_place(inode, written.item, key, std::move(leaving), std::move(done));
}

class FuseHost::Mounted::Vacating {
 public:
  Vacating(Mounted& mounted, fuse::Place place)
      : mounted_(mounted), place_(std::move(place)), waiting_(mounted.waiting()) {
    mounted_.pending_.vacating(place_);
  }
  Vacating(const Vacating&) = delete;
  Vacating& operator=(const Vacating&) = delete;
  ~Vacating() {
    mounted_.pending_.vacated(place_);
    mounted_.reschedule();
  }

 private:
  Mounted& mounted_;
  const fuse::Place place_;
  // The mount lasts until the place is let go.
  const std::shared_ptr<Waiting> waiting_;
};

std::shared_ptr<FuseHost::Mounted::Vacating> FuseHost::Mounted::vacating(const Item& landed) {
  return std::make_shared<Vacating>(*this, fuse::Place{landed.parent_item_identifier(), fuse::own_name(landed)});
}

void FuseHost::Mounted::copy_to_its_place(Inode inode, const std::shared_ptr<const Item>& landed) {
  // rename() answered 0 for a move the service makes only by copying (into another client's
  // folder), as mv makes it when rename() cannot: the file is made anew where the user put it,
  // and the document its creation made where it was is deleted once the new one is there.
  replica_.forget_item(inode);
  // A new file now, it stays where the user put it by being offered there.
  replica_.hold_place(inode, false);
  const auto refused = keep_closed_pending(inode);
  const auto key = pending_.key_of(inode);
  // Bytes that cannot be recorded stay in the folder for this mount; the document stays on
  // the service, to be listed again at the next.
  if (refused || !key) return;
  // Bytes written again since the creation may have been recorded as that document's next version.
  pending_.start_over(inode);
  owe_once_copied(*landed, *key);
  replica_.mark_dirty(inode);
  // No program waits for this send: a failure keeps the bytes pending, sent again later.
  send_closed(inode, [](std::optional<int>) {});
}

void FuseHost::Mounted::owe_once_copied(const Item& landed, const std::string& key) {
  owed_.owe({.item = landed.item_identifier(),
             .name = fuse::own_name(landed),
             .parent = landed.parent_item_identifier(),
             .version = landed.item_version(),
             .held_at = fuse::Place{landed.parent_item_identifier(), landed.filename()},
             .after = {key},
             .made_there = true});
}

bool FuseHost::Mounted::is_at(const Item& item, const fuse::Place& place) {
  return fuse::Place{item.parent_item_identifier(), fuse::own_name(item)} == place;
}

fuse::Node FuseHost::Mounted::on_service_at(const Node& node, const Item& item) {
  auto on_service = node;
  on_service.name = fuse::own_name(item);
  return on_service;
}

void FuseHost::Mounted::move_node_to_its_place(Inode inode, const std::shared_ptr<const Item>& created,
                                               const std::optional<std::string>& key,
                                               std::shared_ptr<Vacating> leaving, Done done) {
  const auto node = replica_.find(inode);
  if (!node || node->parent == 0) return done(std::nullopt);
  // Made from where the creation landed, which the node left (Landing::moved_since).
  send_move(on_service_at(*node, *created), node->parent, node->name,
            [this, moved = inode, created, key, leaving = std::move(leaving),
             done = std::move(done)](std::optional<MoveRefusal> refused) {
              if (!refused) return landed_over(moved, key, done);
              const auto inode = holder_of(moved, *created);
              if (refused->between_folders && fuse::made_only_by_copying(refused->error)) {
                copy_to_its_place(inode, created);
                // What the file replaced waits for the copy now, not for the creation that landed.
                if (const auto copy = pending_.key_of(inode); key && copy) owed_.carried(*key, *copy);
                return done(std::nullopt);
              }
              if (keep_move_owed(inode, *created, refused->error)) {
                // What the file replaced waits for the move now.
                if (const auto owing = pending_.key_of(inode); key && owing) owed_.carried(*key, *owing);
                return done(std::nullopt);
              }
              // Refused for good: the bytes are on the service, where they were sent; the node
              // shows them there.
              move_refused(inode, created, key, refused->error);
              done(std::nullopt);
            });
}

void FuseHost::Mounted::move_to_its_place(const std::string& key, const std::shared_ptr<const Item>& created,
                                          const fuse::Place& place) {
  const fuse::Place landed{created->parent_item_identifier(), fuse::own_name(*created)};
  // No node shows it: the service is told where the user put it, and the next listing shows it there.
  const bool moving = landed.parent != place.parent;
  FrameworkItemFields fields{.item_identifier = created->item_identifier(),
                             .parent_item_identifier = place.parent,
                             .filename = place.name,
                             .content_type = created->content_type(),
                             .item_version = created->item_version(),
                             .content_modification_date = created->content_modification_date(),
                             .document_size = created->document_size()};
  using Written = std::expected<WrittenItem, Error>;
  fuse::modify(*extension_, steps_, std::move(fields), created->item_version(),
               (moving ? field_parent_item_identifier : 0) | (landed.name != place.name ? field_filename : 0),
               std::nullopt,
               until_answered<Written>([this, key, created, landed, moving, place, waiting = waiting()](Written written) {
                 const auto moved = written ? written->item : created;
                 if (pending_.withdrawn(key)) {
                   // Removed here while the move ran: what the creation made is deleted, as for
                   // any creation withdrawn while it landed.
                   withdrawal_landed(key, pending_.offer(key, landed), *moved);
                 } else if (!written && moving && fuse::made_only_by_copying(written.error())) {
                   // A move the service makes only by copying (into another client's folder).
                   copy_waiting(key, created);
                 } else if (!written && !fuse::refused_for_good(written.error())) {
                   // rename() answered 0 for it: it stays owed, after a remount too.
                   pending_.owe_move(key, {created->item_identifier(), created->item_version().content_version}, landed);
                   failed_waiting(key, written.error());
                   holder_refused(landed, written.error());
                 } else {
                   if (!written) {
                     system_log("FuseHost: \"" + place.name + "\" (" + created->item_identifier() +
                                    ") reached the service under the name it had when it was first sent, and "
                                    "stays there: " + fuse::reason_of(written.error()),
                                SystemLogLevel::warning);
                     // What it replaced where the user put it was never replaced at the service.
                     give_back_replaced(key, std::nullopt);
                   }
                   if (pending_.owed_move(key)) {
                     owed_move_ended(key, moved, place);
                   } else {
                     took_moved(key, moved);
                   }
                   show_moved(moved);
                 }
                 follow_read_back(key);
               }));
}

void FuseHost::Mounted::show_moved(const std::shared_ptr<const Item>& moved) {
  // A creation that landed where no node showed it was kept out of sight until its move was
  // answered; a node that took it meanwhile already shows it.
  tell_kernel(replica_.show_again(moved->item_identifier(), moved));
}

void FuseHost::Mounted::took_moved(const std::string& key, const std::shared_ptr<const Item>& moved) {
  // A node that showed the file while the move ran takes the document, as after its own
  // creation, so that it is not offered as a new file once more.
  const auto node = pending_.attached_to(key);
  const bool node_moved_since = node && attached_takes(node->inode, moved, {moved->parent_item_identifier(),
                                                                             fuse::own_name(*moved)});
  if (node) sent(node->inode, node->writes, {.item = moved});
  pending_.sent_waiting(key, fuse::MadeVersion{moved->item_identifier(), moved->item_version().content_version});
  // The record held the place its creation was offered at.
  reschedule();
  if (release_replaced(key, moved->item_identifier())) delete_owed([] {});
  if (!node) return;
  if (pending_.holds(node->inode)) pending_.failed(node->inode, "written again while it was sent", false);
  // What the record replaced went as the document reached the record's place.
  if (node_moved_since) move_node_to_its_place(node->inode, moved, std::nullopt, nullptr, [](std::optional<int>) {});
}

bool FuseHost::Mounted::attached_takes(Inode inode, const std::shared_ptr<const Item>& item,
                                       const fuse::Place& sent_to) {
  auto landed = replica_.take_created(inode, item, replica_.inode_of(sent_to.parent).value_or(0), sent_to.name);
  tell_kernel(std::move(landed.notices));
  return landed.landing == fuse::Replica::Landing::moved_since;
}

std::optional<fuse::Place> FuseHost::Mounted::place_of(Inode inode) const {
  const auto node = replica_.find(inode);
  const auto folder = node ? replica_.find(node->parent) : std::nullopt;
  if (!folder) return std::nullopt;
  return fuse::Place{folder->identifier, node->name};
}

std::optional<fuse::Place> FuseHost::Mounted::given_place_of(Inode inode) const {
  const auto node = replica_.find(inode);
  const auto folder = node ? replica_.find(node->parent) : std::nullopt;
  if (!folder) return std::nullopt;
  return fuse::Place{folder->identifier, node->kept_name.value_or(node->name)};
}

void FuseHost::Mounted::copy_waiting(const std::string& key, const std::shared_ptr<const Item>& landed) {
  // As copy_to_its_place, for bytes no node shows: they are made anew where the user put them,
  // and what their creation made where they were is deleted once they are there.
  replica_.hide(landed->item_identifier());
  pending_.start_over(key);
  owe_once_copied(*landed, key);
  pending_.failed_waiting(key, "to be made anew where it was moved", false);
  reschedule();
}

}  // namespace tq::platform::file_provider
