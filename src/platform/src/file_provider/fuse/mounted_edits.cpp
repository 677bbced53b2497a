// Edits of the tree: new folders, deletions, renames and moves, each sent to the extension
// before the kernel hears that it happened.

#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::mkdir(fuse_req_t request, fuse_ino_t folder, const char* name) {
  with_child(folder, name, [this, request, folder, name = std::string(name)](std::expected<Node, int> child) {
    if (child) return (void)fuse_reply_err(request, EEXIST);
    if (child.error() != ENOENT) return (void)fuse_reply_err(request, child.error());
    if (const auto refused = fuse::name_refusal(name)) return (void)fuse_reply_err(request, *refused);
    const auto inode = replica_.add_local(folder, name, true, std::chrono::system_clock::now());
    const auto node = *replica_.find(inode);
    auto answer = [this, request, inode](std::optional<int> failed) {
      const auto made = replica_.find(inode);
      if (!failed && !made) failed = ENOENT;
      if (failed) {
        replica_.detach(inode);
        return (void)fuse_reply_err(request, *failed);
      }
      reply_entry(request, *made);
    };
    send_new_item(node, std::nullopt, replied_within(settings_.answer_deadline, "create", node, std::move(answer)));
  });
}

void FuseHost::Mounted::undo_creation(const Node& node, const Item& created) {
  // A folder the provider answers may be one it had already (it takes a folder asked for
  // under a name it holds), which is not the host's to delete.
  if (node.is_folder) return;
  system_log("FuseHost: \"" + node.name + "\" was removed here while it was being created; deleting it at the service");
  fuse::remove(*extension_, steps_, created.item_identifier(), created.item_version(),
               until_answered<std::optional<Error>>([name = node.name, identifier = created.item_identifier(),
                                                     waiting = waiting()](std::optional<Error> refused) {
                 // No program waits for this deletion: its failure is only logged.
                 if (refused) static_cast<void>(fuse::errno_of(*refused, {"delete", name, identifier}));
               }));
}

void FuseHost::Mounted::remove_child(Inode folder, std::string name, bool folder_expected, Done done) {
  with_child(folder, std::move(name), [this, folder_expected, done = std::move(done)](std::expected<Node, int> child) {
    if (!child) return done(child.error());
    if (child->is_folder != folder_expected) return done(folder_expected ? ENOTDIR : EISDIR);
    check_removable(*child, [this, child = *child, done](std::optional<int> refused) {
      if (refused) return done(refused);
      remove_found(child, done);
    });
  });
}

void FuseHost::Mounted::check_removable(const Node& node, Done done) {
  if (node.is_sent() && !allows(node, allows_deleting) && !allows(node, allows_trashing)) return done(EACCES);
  if (!node.is_folder) return done(std::nullopt);
  with_listed(node.inode, [this, folder = node.inode, done = std::move(done)](std::optional<int> failed) {
    if (failed) return done(failed);
    done(replica_.child_count(folder) != 0 ? std::optional(ENOTEMPTY) : std::nullopt);
  });
}

std::optional<fuse::Node> FuseHost::Mounted::forget(Inode inode) {
  auto node = replica_.detach(inode);
  settle_once_read(inode);
  drop_copy_unless_open(inode);
  return node;
}

void FuseHost::Mounted::settle_once_read(Inode inode) {
  // A send in flight reads the record's bytes, and may read them again when it retries.
  std::scoped_lock lock(sends_mutex_);
  const auto key = pending_.key_of(inode);
  if (!key || !sends_.contains(inode)) return pending_.settle(inode);
  settled_while_sent_.insert_or_assign(inode, *key);
  pending_.settle(inode, true);
}

void FuseHost::Mounted::drop_copy_unless_open(Inode inode) {
  // A descriptor still open keeps the bytes, as on any local file system: its sizes and
  // reads are answered from the copy, which goes when the last one is closed. A send in
  // flight reads it too, and drops it when it ends.
  if (replica_.find(inode)) return;
  {
    std::scoped_lock lock(sends_mutex_);
    if (sends_.contains(inode)) return;
  }
  std::error_code ignored;
  std::filesystem::remove(local_copy_path(inode), ignored);
}

void FuseHost::Mounted::remove_found(const Node& child, Done done) {
  if (!child.is_sent()) {
    // Its creation may have landed since it was looked up: the item it made goes as well, and
    // so do the items it was to replace, since rm is final.
    const auto key = pending_.key_of(child.inode);
    // A creation already offered may have left an upload at the provider, ended before it goes.
    if (pending_.withdraw(child.inode)) reschedule();
    const auto removed = forget(child.inode);
    if (removed && removed->is_sent()) delete_in_background(*removed);
    if (key && release_replaced(*key, std::nullopt)) delete_owed([] {});
    return done(std::nullopt);
  }
  fuse::remove(*extension_, steps_, child.identifier, child.item->item_version(),
               within<std::optional<Error>>(settings_.answer_deadline, [this, child, done = std::move(done),
                                                                        waiting = waiting()](std::optional<Error> refused) {
                 // A rejected deletion leaves the item where it is, as the framework puts it back.
                 if (refused) return done(fuse::errno_of(*refused, {"delete", child.name, child.identifier}));
                 forget(child.inode);
                 pending_.end_unclosed(child.identifier, std::nullopt);
                 // The provider may have named a sibling apart from the removed document (a
                 // numbered twin): it takes its own name now, and a program that makes a file
                 // under that name next must find it there, not make a second document the
                 // provider would name apart in turn. The folder is listed again before a name
                 // it lacks is answered, or before it is read.
                 replica_.vacate(child.parent);
                 done(std::nullopt);
               }));
}

void FuseHost::Mounted::unlink(fuse_req_t request, fuse_ino_t folder, const char* name) {
  remove_child(folder, name, false, [request](std::optional<int> error) { fuse_reply_err(request, error.value_or(0)); });
}

void FuseHost::Mounted::rmdir(fuse_req_t request, fuse_ino_t folder, const char* name) {
  remove_child(folder, name, true, [request](std::optional<int> error) { fuse_reply_err(request, error.value_or(0)); });
}

void FuseHost::Mounted::move_sent(const Node& node, Inode new_folder, const std::string& new_name, Done done) {
  send_move(node, new_folder, new_name, [node, done = std::move(done)](std::optional<MoveRefusal> refused) {
    if (!refused) return done(std::nullopt);
    const fuse::FailedOperation operation{refused->between_folders ? "move" : "rename", node.name, node.identifier};
    done(refused->between_folders ? fuse::errno_of_failed_move(refused->error, operation)
                                  : fuse::errno_of(refused->error, operation));
  });
}

void FuseHost::Mounted::send_move(const Node& node, Inode new_folder, const std::string& new_name, Moved moved) {
  const auto folder = replica_.find(new_folder);
  if (!folder) return moved(MoveRefusal{Error::file_provider(no_such_item), false});
  const bool moving = folder->identifier != node.item->parent_item_identifier();
  const bool renaming = new_name != node.name;
  if ((moving && !allows(node, allows_reparenting)) || (renaming && !allows(node, allows_renaming))) {
    return moved(MoveRefusal{Error::posix(EACCES, "the provider does not allow it"), moving});
  }
  FrameworkItemFields fields{.item_identifier = node.identifier,
                             .parent_item_identifier = folder->identifier,
                             .filename = new_name,
                             .content_type = node.item->content_type(),
                             .item_version = node.item->item_version(),
                             .content_modification_date = node.item->content_modification_date(),
                             .document_size = node.item->document_size()};
  const ItemFields changed = (moving ? field_parent_item_identifier : 0) | (renaming ? field_filename : 0);
  using Written = std::expected<WrittenItem, Error>;
  replica_.editing(node.parent, new_folder);
  fuse::modify(*extension_, steps_, std::move(fields), node.item->item_version(), changed, std::nullopt,
               within<Written>(settings_.answer_deadline, [this, node, new_folder, new_name, moving, renaming,
                                                           parent = folder->identifier, moved = std::move(moved),
                                                           waiting = waiting()](Written written) {
                 replica_.edit_answered(node.parent, new_folder);
                 if (!written) return moved(MoveRefusal{written.error(), moving});
                 const auto inode = node.inode;
                 // The kernel moves its entry when this request succeeds; the replica follows it
                 // first, and a name the extension chose instead reaches the kernel as a notice.
                 replica_.move_local(inode, new_folder, new_name);
                 // The service holds it where it shows now.
                 replica_.hold_place(inode, false);
                 // A name the provider keeps local stays what the folder shows.
                 if (renaming) replica_.hold_name(inode, (written->fields_still_pending & field_filename) != 0);
                 tell_kernel(replica_.take_item(inode, written->item));
                 pending_.moved(inode, parent, new_name);
                 // Shown under the name of a document it replaced until now: after a remount too,
                 // it shows the name the user gave it.
                 owed_.stop_showing(node.identifier);
                 moved(std::nullopt);
               }));
}

void FuseHost::Mounted::rename(fuse_req_t request, fuse_ino_t folder, const char* name, fuse_ino_t new_folder,
                               const char* new_name, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0) return (void)fuse_reply_err(request, EINVAL);
  if (const auto refused = fuse::name_refusal(new_name)) return (void)fuse_reply_err(request, *refused);
  Done answer = [request](std::optional<int> error) { fuse_reply_err(request, error.value_or(0)); };
  with_child(folder, name, [this, new_folder, new_name = std::string(new_name), flags, answer](std::expected<Node, int> node) {
    if (!node) return answer(node.error());
    with_listed(new_folder, [this, node = *node, new_folder, new_name, flags, answer](std::optional<int> failed) {
      if (failed) return answer(failed);
      rename_found(node, new_folder, new_name, flags, answer);
    });
  });
}

void FuseHost::Mounted::rename_found(const Node& found, Inode new_folder, std::string new_name, unsigned int flags,
                                     Done done) {
  // A creation may have landed while the new folder was listed: the node is read again.
  const auto current = replica_.find(found.inode);
  if (!current || current->parent == 0) return done(ENOENT);
  const auto& node = *current;
  const auto target = replica_.child(new_folder, new_name);
  if (!target || target->inode == node.inode) return move_found(node, new_folder, std::move(new_name), std::move(done));
  if ((flags & RENAME_NOREPLACE) != 0) return done(EEXIST);
  if (node.is_folder && !target->is_folder) return done(ENOTDIR);
  if (!node.is_folder && target->is_folder) return done(EISDIR);
  // rename() replaces what it moves onto. What it replaces on the service is deleted there
  // only once the moved file is there under the new name, so that a move that is refused, or
  // a file whose creation fails, never leaves the service without either.
  check_removable(*target, [this, node, target = *target, new_folder, new_name, done](std::optional<int> refused) {
    if (refused) return done(refused);
    if (!node.is_sent() && target.is_sent() && save_through_rename(node, target)) return done(std::nullopt);
    if (!node.is_sent()) return replace_by_unsent(node, target, new_folder, new_name, done);
    move_sent(node, new_folder, new_name, [this, inode = node.inode, target, done](std::optional<int> failed) {
      if (failed) return done(failed);
      if (!target.is_sent()) {
        pass_on_replaced(target, inode);
        return remove_found(target, done);
      }
      // The move was made, so rename() succeeded, whatever the deletion answers.
      replace_once_sent(inode, target);
      delete_replaced(inode, done);
    });
  });
}

void FuseHost::Mounted::replace_by_unsent(const Node& node, const Node& target, Inode new_folder,
                                          const std::string& new_name, Done done) {
  // What the target replaces, or the target itself, is deleted only once these bytes are on
  // the service: they need a record to wait on. A file without one was refused for good where
  // it was, and may be taken where it goes; it is offered once it is there.
  const bool refused_before = !node.is_folder && !node.local_only && !pending_.holds(node.inode);
  if (refused_before) {
    if (const auto failed = keep_closed_pending(node.inode)) return done(failed);
  }
  auto moved = [this, inode = node.inode, refused_before, done](std::optional<int> failed) {
    if (failed || !refused_before) return done(failed);
    replica_.mark_dirty(inode);
    send_closed(inode, done);
  };
  if (target.is_sent()) {
    replace_once_sent(node.inode, target);
    return move_found(node, new_folder, new_name, std::move(moved));
  }
  pass_on_replaced(target, node.inode);
  remove_found(target, [this, node, new_folder, new_name, moved = std::move(moved)](std::optional<int> failed) {
    if (failed) return moved(failed);
    move_found(node, new_folder, new_name, moved);
  });
}

bool FuseHost::Mounted::save_through_rename(const Node& made, const Node& replaced) {
  // Bytes of the document still being written may be half a save.
  if (pending_.being_written(replaced.inode)) return false;
  const auto folder = replica_.find(replaced.parent);
  // Once offered, the new file may already be a document of its own.
  if (!folder || !pending_.take_unoffered(made.inode)) return false;
  // These bytes follow the version the document's own unsent bytes started from, which they
  // overtake; read before the place is taken, as a save landing meanwhile moves it on.
  const auto current = replica_.find(replaced.inode).value_or(replaced);
  const auto base = pending_.base_version_of(replaced.inode).value_or(current.item->item_version().content_version);
  if (!replica_.take_place_of(made.inode, replaced.inode)) {
    pending_.hold(made.inode, fuse::Clock::now() + settings_.creation_hold);
    reschedule();
    return false;
  }
  drop_copy_unless_open(replaced.inode);
  pending_.rebase(made.inode, replaced.identifier, base);
  pending_.moved(made.inode, folder->identifier, replaced.name);
  if (made.local_only) pending_.keep_local(made.inode, false);
  // Bytes still being written are sent by their writer's close; a save of the document in
  // flight is answered first.
  supersede(replaced.inode, {.inode = made.inode, .ready = !pending_.being_written(made.inode)});
  return true;
}

void FuseHost::Mounted::move_found(const Node& node, Inode new_folder, std::string new_name, Done done) {
  if (node.is_sent()) return move_sent(node, new_folder, new_name, std::move(done));
  replica_.move_local(node.inode, new_folder, new_name);
  if (const auto folder = replica_.find(new_folder)) pending_.moved(node.inode, folder->identifier, new_name);
  take_over_replaced(node.inode);
  if (node.is_folder) return done(std::nullopt);
  if (node.local_only) {
    // A file kept here only may have got a name the provider takes (an editor's temporary
    // file saved under the document's name).
    replica_.set_local_only(node.inode, false);
    pending_.keep_local(node.inode, false);
  } else if (pending_.holds(node.inode)) {
    return done(std::nullopt);
  } else {
    // A new file without pending bytes is one the provider refused for good where it was (a
    // file at the top of a client's folder): its bytes went aside, and the place it was moved
    // to may take them, as the refusal tells the user.
    if (const auto refused = keep_closed_pending(node.inode)) return done(refused);
  }
  replica_.mark_dirty(node.inode);
  send_closed(node.inode, std::move(done));
}

}  // namespace tq::platform::file_provider
