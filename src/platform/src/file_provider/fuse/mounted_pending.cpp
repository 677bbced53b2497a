// Files the extension has not taken yet: kept from their first write, listed again after a
// remount, sent again by the follower thread, and waited for a while when unmounting.

#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

namespace fs = std::filesystem;

namespace {

std::string state_of(const fuse::PendingFile& file) {
  if (file.withdrawn) return "removed here: its creation is given up, then deleted at the service";
  if (file.refusal) return "kept aside: " + *file.refusal;
  if (file.local_only) return "kept here only: excluded from sync";
  if (!file.closed) return "not closed: kept, not sent, as it may be half a save";
  if (file.follows) return "to be sent once the save it took the place of is answered";
  if (file.moving_from) return "to be moved where the user put it, then sent";
  return "to be sent";
}

}  // namespace

FuseHost::Mounted::SendInFlight::SendInFlight(Mounted& mounted) : mounted_(mounted) {
  std::scoped_lock lock(mounted_.state_mutex_);
  ++mounted_.sends_in_flight_;
}

FuseHost::Mounted::SendInFlight::~SendInFlight() {
  std::scoped_lock lock(mounted_.state_mutex_);
  --mounted_.sends_in_flight_;
  mounted_.state_changed_.notify_all();
}

void FuseHost::Mounted::mark_written(Inode inode) { replica_.mark_dirty(inode, std::chrono::system_clock::now()); }

std::optional<int> FuseHost::Mounted::keep_pending(Inode inode, bool emptying) {
  // Every write() comes here: one already recorded as not closed costs no more.
  if (pending_.being_written(inode)) return std::nullopt;
  const auto node = replica_.find(inode);
  if (!node || node->is_folder) return std::nullopt;
  // A removed item's bytes live on only for its open descriptors. Those of a document the
  // service's changes took out of sight are recorded where it was last seen: the record waits
  // for the document wherever it is now (send_now), and is sent from there.
  const auto folder = replica_.find(node->parent);
  if (!folder && (node->removed_here || !node->is_sent() || !node->item)) return std::nullopt;
  // Bytes a writer closed are sent as they were closed: the writes after go to a copy.
  if (pending_.closed_kept(inode)) {
    if (const auto failed = part_local_copy(inode, emptying)) return failed;
  }
  const auto kept = pending_.writing(
      inode,
      {.parent = folder ? folder->identifier : node->item->parent_item_identifier(),
       .name = node->name,
       .item = node->identifier,
       .base_version = node->item ? node->item->item_version().content_version : std::vector<std::uint8_t>{},
       .local_only = node->local_only},
      local_copy_path(inode));
  if (kept && !node->is_sent()) take_over_replaced(inode);
  if (kept && node->is_sent()) pending_.follow_creation_at_place(inode);
  if (kept) return std::nullopt;
  system_log("FuseHost: cannot keep the bytes written to " + node->name + " in " + pending_.folder().string() + ": " +
             kept.error().message());
  return kept.error().value();
}

std::optional<int> FuseHost::Mounted::close_pending(Inode inode) {
  bool read_by_a_send = false;
  {
    std::scoped_lock lock(sends_mutex_);
    read_by_a_send = sends_.contains(inode);
  }
  const auto closed = pending_.closed(inode, read_by_a_send);
  if (closed) return std::nullopt;
  system_log("FuseHost: cannot keep the bytes of a closed file in " + pending_.folder().string() + ": " +
             closed.error().message());
  return closed.error().value();
}

std::optional<int> FuseHost::Mounted::keep_closed_pending(Inode inode) {
  if (const auto refused = keep_pending(inode)) return refused;
  return close_pending(inode);
}

void FuseHost::Mounted::sent(Inode inode, std::uint64_t writes, const WrittenItem& written) {
  // Every file open on the node now holds bytes based on a version the service no longer has.
  if (written.should_fetch_content) replica_.count_overtaken_save(inode);
  const auto& version = written.item->item_version().content_version;
  // The node stays dirty with the writes after the close, and a creation that held its place
  // for later ones ended.
  if (!written.should_fetch_content && landed_from(inode, written.item->item_identifier(), version)) {
    return reschedule();
  }
  if (replica_.mark_clean(inode, writes, written.should_fetch_content ? std::nullopt : std::optional(version))) {
    pending_.settle(inode);
    keep_times_beyond_mount(inode);
  } else {
    pending_.rebase(inode, written.item->item_identifier(), version);
  }
  // A creation that held its place for later ones ended.
  reschedule();
}

bool FuseHost::Mounted::landed_from(Inode inode, const ItemIdentifier& item, const std::vector<std::uint8_t>& version) {
  const auto key = pending_.key_of(inode);
  if (!key) return false;
  pending_.end_unclosed(item, key);
  return pending_.landed_before_later_writes(inode, {item, version});
}

void FuseHost::Mounted::reschedule() {
  std::scoped_lock lock(state_mutex_);
  sends_rescheduled_ = true;
  state_changed_.notify_all();
}

std::optional<fuse::Clock::time_point> FuseHost::Mounted::next_retry() const {
  const auto send = pending_.next_due();
  const auto removal = owed_.next_due();
  if (!send || !removal) return send ? send : removal;
  return std::min(*send, *removal);
}

int FuseHost::Mounted::failed_send(const Node& node, std::string_view action, const Error& error) {
  set_aside(pending_.failed(node.inode, fuse::reason_of(error), fuse::refused_for_good(error)), node.inode);
  reschedule();
  // A folder is not kept for sending again: mkdir may simply be tried again.
  const fuse::FailedOperation operation{action, node.name, node.identifier};
  return node.is_folder ? fuse::errno_of(error, operation) : fuse::errno_of_failed_send(error, operation);
}

void FuseHost::Mounted::attach_pending(Inode folder) {
  const auto node = replica_.find(folder);
  if (!node) return;
  // An edit takes its place in the document's local copy once a listing shows the document,
  // in whichever folder: a save made there meanwhile would otherwise start from the service's
  // bytes while the edit waits to be sent as well.
  for (const auto& file : pending_.edits_waiting()) {
    const auto inode = replica_.inode_of(file.item);
    const auto edited = inode ? replica_.find(*inode) : std::nullopt;
    if (!edited || !pending_.attach(file.key, {*inode, edited->writes + 1}, local_copy_path(*inode))) continue;
    replica_.mark_dirty(*inode);
    // Where the service still holds it, the document shows where the user moved it; a
    // colleague's move since stands.
    if (show_where_owed(*inode, file)) continue;
    if (const auto place = place_of(*inode)) pending_.moved(*inode, place->parent, place->name);
  }
  for (const auto& file : pending_.new_files_waiting_in(node->identifier)) {
    // A name the service holds by now is left to the send, which settles it; a save of the
    // document there meanwhile follows it (keep_pending).
    if (replica_.child(folder, file.name)) continue;
    const auto inode = replica_.add_local(folder, file.name, false, std::chrono::system_clock::now());
    replica_.set_local_only(inode, file.local_only);
    if (!pending_.attach(file.key, {inode, 0}, local_copy_path(inode))) replica_.detach(inode);
  }
}

void FuseHost::Mounted::retry_pending() {
  wake_waiters_for_places();
  pending_.release_waiting();
  for (const auto inode : pending_.due_nodes(fuse::Clock::now())) {
    if (stopping()) return;
    // A node that left the replica leaves its record waiting, sent below.
    send_contents(inode, [](std::optional<int>) {});
  }
  for (const auto& file : pending_.due_waiting(fuse::Clock::now())) {
    if (stopping()) return;
    send_waiting(file);
  }
  delete_owed([] {});
}

void FuseHost::Mounted::send_waiting(const fuse::PendingFile& file) {
  // A creation is offered where it was offered first; took_waiting moves it on from there.
  const fuse::Place here{file.parent, file.name};
  const auto place = file.item.empty() ? pending_.offer(file.key, here) : here;
  // The creations that hold the place end first.
  if ((file.withdrawn || file.item.empty()) && place_held(file.key, place)) {
    return pending_.wait_for_place(file.key);
  }
  if (file.withdrawn) return withdraw_creation(file);
  if (file.moving_from) return send_owed_move(file);
  const auto bytes = pending_.bytes_of(file.key);
  const auto contents = Url::file(bytes);
  std::error_code ignored;
  const auto size = static_cast<std::int64_t>(fs::file_size(bytes, ignored));
  FrameworkItemFields fields{.item_identifier = file.item,
                             .parent_item_identifier = place.parent,
                             .filename = place.name,
                             .content_type = content_type_for_name(file.name),
                             .item_version = {file.base_version, {}},
                             .content_modification_date = std::chrono::system_clock::now(),
                             .document_size = size};
  using Written = std::expected<WrittenItem, Error>;
  auto answered = until_answered<Written>([this, file, place, waiting = waiting(),
                                           in_flight = send_in_flight()](Written written) {
    // The user removed the file while it was sent: its creation ends as a withdrawn one does,
    // landed or refused, so that a new file waiting for its place goes on.
    if (pending_.withdrawn(file.key)) {
      withdrawal_answered(file.key, pending_.offer(file.key, {file.parent, file.name}), written);
    } else if (!written) {
      // A creation moved away since it was offered holds the place it was offered at.
      if (file.item.empty() && !fuse::refused_for_good(written.error())) holder_refused(place, written.error());
      failed_waiting(file.key, written.error());
    } else {
      took_waiting(file, *written);
    }
    follow_read_back(file.key);
  });
  if (file.item.empty()) {
    return fuse::create(*extension_, steps_, std::move(fields), field_filename | field_parent_item_identifier | field_contents,
                        contents, std::move(answered));
  }
  send_save(std::move(fields), {file.base_version, {}}, contents, std::move(answered));
}

void FuseHost::Mounted::failed_waiting(const std::string& key, const Error& error) {
  const auto node = pending_.attached_to(key);
  set_aside(pending_.failed_waiting(key, fuse::reason_of(error), fuse::refused_for_good(error)),
            node ? std::optional(node->inode) : std::nullopt);
  // Saves that followed one set aside go on.
  reschedule();
}

void FuseHost::Mounted::took_waiting(const fuse::PendingFile& file, const WrittenItem& written) {
  // A node that showed the file meanwhile takes the item, as after its own send.
  const auto node = pending_.attached_to(file.key);
  if (written.should_fetch_content) {
    set_aside(pending_.failed_waiting(file.key, "someone else changed this file first", true),
              node ? std::optional(node->inode) : std::nullopt);
  }
  // A creation is answered where it was offered; a node the user moved since stays where it is now.
  const auto offered =
      file.item.empty() ? std::optional(pending_.offer(file.key, {file.parent, file.name})) : std::nullopt;
  bool node_moved_since = false;
  if (node && offered) {
    node_moved_since = attached_takes(node->inode, written.item, *offered);
    // The node's later sends, and those that waited for this record, go once the document is
    // where the user put it, as after its own creation: sent before, they would edit the
    // document where it landed, which a move the service makes only by copying leaves behind.
    // Held before the record settles, while they still wait for it.
    if (node_moved_since) hold_sends(node->inode);
  } else if (node) {
    tell_kernel(replica_.take_item(node->inode, written.item));
  }
  // Taken before the record settles, which lets go of the place.
  const auto leaving = node_moved_since ? vacating(*written.item) : nullptr;
  if (node) sent(node->inode, node->writes, written);
  const auto place = (node ? place_of(node->inode) : std::nullopt).value_or(fuse::Place{file.parent, file.name});
  // Offered where the user has it, it is there, under whatever name the service gives it apart
  // from a document it replaces there until that one is deleted.
  const bool moved_since = offered && (node ? node_moved_since : *offered != place);
  // A creation the user has moved since keeps its bytes until the move is made: the service may
  // make it only by copying them.
  if (moved_since && !node && !written.should_fetch_content) {
    // No node took it: the file shows where the user put it once that folder is listed, and the
    // document stays out of the folder it landed in until the move is answered.
    tell_kernel(replica_.unlist(written.item->item_identifier()));
    return move_to_its_place(file.key, written.item, place);
  }
  if (!written.should_fetch_content) {
    pending_.end_unclosed(written.item->item_identifier(), file.key);
    pending_.sent_waiting(file.key,
                          fuse::MadeVersion{written.item->item_identifier(), written.item->item_version().content_version});
    // Saves that followed this one go on from the version it made, and the record held the place
    // its creation was offered at.
    reschedule();
    // A document the user has moved since replaces nothing until it is where the user put it.
    // One no node shows yet borrows the name it replaced all the same: listed under the name the
    // service gives it apart from that document, it would leave the user's name free for a new file.
    if (!node_moved_since && release_replaced(file.key, written.item->item_identifier(), place)) delete_owed([] {});
  }
  if (node && pending_.holds(node->inode)) pending_.failed(node->inode, "written again while it was sent", false);
  if (node_moved_since) {
    move_node_to_its_place(node->inode, written.item, file.key, leaving,
                           ending_send(node->inode, [](std::optional<int>) {}));
  }
}

void FuseHost::Mounted::follow_read_back(const std::string& key) {
  std::vector<std::pair<Inode, Done>> followers;
  {
    std::scoped_lock lock(sends_mutex_);
    const auto waiting = behind_read_back_.find(key);
    if (waiting == behind_read_back_.end()) return;
    followers = std::move(waiting->second);
    behind_read_back_.erase(waiting);
  }
  // A record whose send goes on (a creation moved on to where the user put it) holds them again.
  for (auto& [inode, done] : followers) send_contents(inode, std::move(done));
}

void FuseHost::Mounted::wait_for_sends() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait_for(lock, settings_.unmount_wait, [&] { return sends_in_flight_ == 0; });
}

void FuseHost::Mounted::log_pending(const std::string& when) {
  const auto files = pending_.all();
  if (files.empty()) return;
  system_log("FuseHost: " + when + ", " + std::to_string(files.size()) + " files not on the service are kept in " +
             pending_.folder().string() + ":");
  for (const auto& file : files) {
    system_log("FuseHost:   " + file.name + " at " + pending_.bytes_of(file.key).string() + ", " + state_of(file));
  }
}

bool FuseHost::Mounted::stopping() {
  std::scoped_lock lock(state_mutex_);
  return stopping_;
}

}  // namespace tq::platform::file_provider
