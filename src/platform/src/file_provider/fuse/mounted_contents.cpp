// Documents' bytes: fetching on open, reading and writing the local copy, and handing new
// bytes to the extension when a writer closes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"
#include "tq/platform/file_provider/content_type.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

namespace fs = std::filesystem;

namespace {

FuseHost::Mounted::OpenFile& open_file(const fuse_file_info* file) {
  return fuse::HandleTable<FuseHost::Mounted::OpenFile>::get(file->fh);
}

// The framework takes the downloaded file over; another file system's file is copied.
std::error_code take_over(const fs::path& downloaded, const fs::path& local_copy) {
  std::error_code error;
  fs::rename(downloaded, local_copy, error);
  if (!error) return error;
  fs::copy_file(downloaded, local_copy, fs::copy_options::overwrite_existing, error);
  if (error) return error;
  std::error_code ignored;
  fs::remove(downloaded, ignored);
  return error;
}

std::optional<int> resize(int fd, off_t size) {
  if (::ftruncate(fd, size) != 0) return errno;
  return std::nullopt;
}

std::optional<int> resize(const fs::path& local_copy, off_t size) {
  const int fd = ::open(local_copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const auto error = resize(fd, size);
  ::close(fd);
  return error;
}

// A save based on a version the service no longer holds, since someone else saved first.
Error overtaken_save() {
  auto error = Error::file_provider(version_no_longer_available);
  error.user_info.emplace(std::string(debug_description_key), "someone else changed this file first");
  return error;
}

}  // namespace

ContentType content_type_for_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return data_content_type();
  return content_type_for_filename_extension(std::string_view(name).substr(dot + 1), data_content_type())
      .value_or(data_content_type());
}

fs::path FuseHost::Mounted::local_copy_path(Inode inode) const {
  return contents_folder_ / std::to_string(inode);
}

fs::path FuseHost::Mounted::bytes_to_send(Inode inode) const {
  const auto key = pending_.key_of(inode);
  return key ? pending_.bytes_of(*key) : local_copy_path(inode);
}

void FuseHost::Mounted::interrupt_download(fuse_req_t, void* download) {
  // A download whose opener gave up is cancelled; the others waiting for it fetch again.
  auto& cancelled = *static_cast<Download*>(download);
  cancelled.mounted->scheduler_.run_soon([progress = cancelled.progress] { progress->cancel(); });
}

void FuseHost::Mounted::with_current_copy(fuse_req_t request, Inode inode, Done done) {
  std::shared_ptr<Download> download;
  {
    std::scoped_lock lock(fetch_mutex_);
    auto& slot = downloads_[inode];
    if (slot) {
      slot->waiters.emplace_back(request, std::move(done));
      return;
    }
    slot = download = std::make_shared<Download>();
    download->mounted = this;
    download->waiters.emplace_back(request, std::move(done));
  }
  // Looked up once the slot is ours: a download that ended meanwhile left its copy.
  const auto node = replica_.find(inode);
  if (!node) return finish_download(inode, ENOENT);
  if (node->has_current_copy()) return finish_download(inode, std::nullopt);
  using Fetched = std::expected<FetchedContents, Error>;
  const auto deadline = fuse::Deadline<Fetched>::arm(
      scheduler_, cutoff_, settings_.transfer_deadline,
      [this, node = *node, waiting = waiting()](Fetched fetched) { take_download(node, std::move(fetched)); });
  auto progress = fuse::fetch(*extension_, steps_, node->identifier, std::nullopt, deadline->answer());
  deadline->cancels(progress);
  std::scoped_lock lock(download->mutex);
  if (download->answered || !progress) return;
  download->progress = std::move(progress);
  fuse_req_interrupt_func(request, interrupt_download, download.get());
}

void FuseHost::Mounted::take_download(const Node& node, std::expected<FetchedContents, Error> fetched) {
  finish_download(node.inode, keep_download(node, std::move(fetched)));
}

std::optional<int> FuseHost::Mounted::keep_download(const Node& node, std::expected<FetchedContents, Error> fetched) {
  const auto inode = node.inode;
  if (!fetched && cutoff_.has_cut()) {
    system_log("FuseHost: unmounting, dropped the download of \"" + node.name + "\" (" + node.identifier + ")");
    return ENOTCONN;
  }
  if (!fetched) return fuse::errno_of_failed_fetch(fetched.error(), {"download", node.name, node.identifier});
  std::scoped_lock lock(copies_mutex_);
  // A write made here since the download began, or a removal, is newer than anything the
  // download holds: the fetched bytes and item are dropped, and the waiting readers read what
  // was written.
  const auto now = replica_.find(inode);
  if (!now || now->parent == 0 || now->writes != node.writes) {
    std::error_code ignored;
    fs::remove(fetched->contents.path(), ignored);
    return std::nullopt;
  }
  if (const auto error = take_over(fetched->contents.path(), local_copy_path(inode))) return EIO;
  // An edit's answer taken meanwhile (a rename, say) knows the item better than the download;
  // the bytes stay current only while that item keeps their version.
  if (now->edited_at == node.edited_at) tell_kernel(replica_.take_item(inode, fetched->item));
  replica_.set_local_copy(inode, fetched->item->item_version().content_version);
  return std::nullopt;
}

void FuseHost::Mounted::finish_download(Inode inode, std::optional<int> error) {
  std::shared_ptr<Download> download;
  {
    std::scoped_lock lock(fetch_mutex_);
    const auto found = downloads_.find(inode);
    download = std::move(found->second);
    downloads_.erase(found);
  }
  {
    std::scoped_lock lock(download->mutex);
    download->answered = true;
    // The opener may be sent to fetch again, when its interrupt must not reach this download.
    if (download->progress) fuse_req_interrupt_func(download->waiters.front().first, nullptr, nullptr);
  }
  for (auto& [request, done] : download->waiters) {
    if (error == EINTR && !fuse_req_interrupted(request)) {
      with_current_copy(request, inode, std::move(done));
    } else {
      done(error);
    }
  }
}

void FuseHost::Mounted::open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto node = replica_.find(inode);
  if (!node) return (void)fuse_reply_err(request, ENOENT);
  if (node->is_folder) return (void)fuse_reply_err(request, EISDIR);
  const bool writable = (file->flags & O_ACCMODE) != O_RDONLY;
  // The item's capabilities decide, whoever asks: root included.
  if (writable && !allows(*node, allows_writing)) return (void)fuse_reply_err(request, EACCES);
  const bool truncating = writable && (file->flags & O_TRUNC) != 0;
  const bool was_current = node->has_current_copy();
  if (truncating) return open_local_copy(request, inode, *file, was_current);
  with_current_copy(request, inode, [this, request, inode, opened = *file, was_current](std::optional<int> error) {
    if (error) return (void)fuse_reply_err(request, *error);
    open_local_copy(request, inode, opened, was_current);
  });
}

void FuseHost::Mounted::open_local_copy(fuse_req_t request, Inode inode, fuse_file_info file, bool was_current) {
  const bool writable = (file.flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = writable && (file.flags & O_TRUNC) != 0;
  std::unique_lock copies(copies_mutex_);
  // Nothing is cut before the bytes are kept, and the copy opened is the one they are kept from.
  if (const auto refused = truncating ? keep_pending(inode, true) : std::nullopt) {
    return (void)fuse_reply_err(request, *refused);
  }
  const int flags = (writable ? O_RDWR : O_RDONLY) | (truncating ? O_CREAT : 0) | O_CLOEXEC;
  const int fd = ::open(local_copy_path(inode).c_str(), flags, 0600);
  if (fd < 0) return (void)fuse_reply_err(request, errno);
  if (truncating) {
    if (const auto refused = resize(fd, 0)) {
      ::close(fd);
      return (void)fuse_reply_err(request, *refused);
    }
    mark_written(inode);
  }
  copies.unlock();
  const auto overtaken_saves = replica_.opened(inode, truncating);
  file.fh = open_files_.add(std::make_unique<OpenFile>(inode, fd, writable, truncating, overtaken_saves));
  // The kernel may keep its cached pages only when the bytes it read before are still current.
  file.keep_cache = was_current && !writable ? 1 : 0;
  // A reader's close has nothing to hand over (flush), so the kernel need not cross to ask.
  file.noflush = writable ? 0 : 1;
  fuse_reply_open(request, &file);
}

void FuseHost::Mounted::create(fuse_req_t request, fuse_ino_t folder, const char* name, mode_t, fuse_file_info* file) {
  with_child(folder, name, [this, request, folder, name = std::string(name), created = *file](
                               std::expected<Node, int> child) mutable {
    if (child) return (void)fuse_reply_err(request, EEXIST);
    if (child.error() != ENOENT) return (void)fuse_reply_err(request, child.error());
    if (const auto refused = fuse::name_refusal(name)) return (void)fuse_reply_err(request, *refused);
    // A save through a temporary name: the document moved aside keeps its bytes here once this
    // file takes it over, so they are fetched first. Without them the file is a new document.
    const auto held = replica_.held_under(folder, name);
    if (!held || held->has_current_copy()) return make_file(request, folder, name, created);
    with_current_copy(request, held->inode, [this, request, folder, name, created](std::optional<int> error) {
      // An interrupted program is not waiting for the file any more.
      if (error == EINTR) return (void)fuse_reply_err(request, EINTR);
      if (replica_.child(folder, name)) return (void)fuse_reply_err(request, EEXIST);
      make_file(request, folder, name, created);
    });
  });
}

std::optional<int> FuseHost::Mounted::part_local_copy(Inode inode, bool emptying) {
  const auto path = local_copy_path(inode);
  auto copy = path;
  copy += ".copy";
  std::error_code error;
  if (!emptying) fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
  int fd = -1;
  const int flags = O_RDWR | O_CLOEXEC | (emptying ? O_CREAT | O_TRUNC : 0);
  if (!error && (fd = ::open(copy.c_str(), flags, 0600)) < 0) error = {errno, std::generic_category()};
  if (!error) fs::rename(copy, path, error);
  if (error) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove(copy, ignored);
    system_log("FuseHost: cannot copy the local copy of a file apart from its closed bytes: " + error.message());
    return error.value();
  }
  // The numbers stay, so that the kernel's handles and requests under way go on with the copy.
  // dup3 onto a descriptor the table holds open fails for no reason that applies here.
  open_files_.each([&](OpenFile& open) {
    if (open.inode == inode) static_cast<void>(::dup3(fd, open.fd, O_CLOEXEC));
  });
  ::close(fd);
  return std::nullopt;
}

void FuseHost::Mounted::make_file(fuse_req_t request, Inode folder, const std::string& name, fuse_file_info created) {
  const auto inode = replica_.add_local(folder, name, false, std::chrono::system_clock::now());
  // Taken over before its bytes are recorded, so that the record names the document they save.
  take_over_held(folder, name, inode);
  const int fd = ::open(local_copy_path(inode).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto failure = fd < 0 ? std::optional(errno) : keep_pending(inode);
  if (failure) {
    if (fd >= 0) ::close(fd);
    replica_.detach(inode);
    std::error_code ignored;
    fs::remove(local_copy_path(inode), ignored);
    return (void)fuse_reply_err(request, *failure);
  }
  // A new file made by a truncating open (a shell's redirection) counts as emptied, as an
  // old one would: it is not sent empty before the open file is released.
  const bool truncating = (created.flags & O_TRUNC) != 0;
  created.fh =
      open_files_.add(std::make_unique<OpenFile>(inode, fd, true, truncating, replica_.opened(inode, truncating)));
  const auto entry = entry_of(*replica_.find(inode));
  fuse_reply_create(request, &entry, &created);
}

void FuseHost::Mounted::take_over_held(Inode folder, const std::string& name, Inode made) {
  const auto held = replica_.held_under(folder, name);
  if (!held || !replica_.hand_over(held->inode, made)) return;
  system_log("FuseHost: \"" + name + "\" saved through the temporary name \"" + held->name +
             "\": it is the next version of " + held->identifier + ", and \"" + held->name + "\" is kept here only");
  // The bytes under the temporary name are listed at their place after a remount, as any
  // file kept here only; when they cannot be recorded, they still stay for this mount.
  static_cast<void>(keep_closed_pending(held->inode));
}

void FuseHost::Mounted::read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
  fuse_bufvec bytes = FUSE_BUFVEC_INIT(size);
  bytes.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  bytes.buf[0].fd = open_file(file).fd;
  bytes.buf[0].pos = offset;
  fuse_reply_data(request, &bytes, FUSE_BUF_SPLICE_MOVE);
}

void FuseHost::Mounted::write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size,
                              off_t offset, fuse_file_info* file) {
  if (const auto refused = keep_pending(inode)) return (void)fuse_reply_err(request, *refused);
  auto& open = open_file(file);
  const auto written = ::pwrite(open.fd, bytes, size, offset);
  if (written < 0) return (void)fuse_reply_err(request, errno);
  open.emptied = false;
  mark_written(inode);
  changed_through(inode, open);
  fuse_reply_write(request, static_cast<std::size_t>(written));
}

void FuseHost::Mounted::flush(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  // Every close flushes; only a writer's close has bytes to hand over, and its error is what
  // close() returns.
  auto& open = open_file(file);
  if (!open.writable) return (void)fuse_reply_err(request, 0);
  close_for_writing(inode, open, [request](std::optional<int> error) { fuse_reply_err(request, error.value_or(0)); });
}

void FuseHost::Mounted::fsync(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) { flush(request, inode, file); }

void FuseHost::Mounted::changed_through(Inode inode, OpenFile& open) {
  if (!open.changing.exchange(true)) replica_.started_changing(inode);
}

void FuseHost::Mounted::close_for_writing(Inode inode, OpenFile& open, Done done) {
  // Counted first: of writers closing at once, the last to stop finds none left and sends.
  const bool changed = open.changing.exchange(false);
  if (changed) replica_.stopped_changing(inode);
  const auto node = replica_.find(inode);
  if (!node) return done(std::nullopt);
  if (node->overtaken_saves != open.overtaken_saves_at_open) {
    return done(changed ? std::optional(refuse_overtaken(*node)) : std::nullopt);
  }
  // Bytes another writer is still changing are half its save: they stay kept as not closed,
  // and the other writer's close sends them.
  open.held_back = node->changing_writers > 0;
  if (open.held_back) return done(std::nullopt);
  const auto refused = close_pending(inode);
  if (refused) return done(refused);
  // A file only emptied so far may be half a save too (a shell handing its descriptor on), so
  // the release sends it. It is recorded as closed all the same, as close() reports it: an
  // unmount or a kill that comes before the release leaves it to the next mount to send.
  open.held_back = open.emptied.load();
  if (open.held_back) return done(std::nullopt);
  send_closed(inode, std::move(done));
}

int FuseHost::Mounted::refuse_overtaken(const Node& node) {
  const auto overtaken = overtaken_save();
  // The next open reads the service's version, which stays.
  if (pending_.holds(node.inode)) set_aside(pending_.failed(node.inode, fuse::reason_of(overtaken), true), node.inode);
  return fuse::errno_of(overtaken, {"save", node.name, node.identifier});
}

void FuseHost::Mounted::release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto open = open_files_.take(file->fh);
  if (replica_.closed(inode, open && open->changing.exchange(false))) {
    std::error_code ignored;
    fs::remove(local_copy_path(inode), ignored);
  } else if (open && open->held_back) {
    send_held_back(inode);
  }
  fuse_reply_err(request, 0);
}

void FuseHost::Mounted::send_held_back(Inode inode) {
  const auto node = replica_.find(inode);
  // Nothing to do when another writer's close sent the bytes already.
  if (!node || node->changing_writers > 0 || !pending_.holds(inode)) return;
  if (close_pending(inode)) return;
  // No program waits for this send any more: a failure keeps the bytes pending, sent again later.
  send_closed(inode, [](std::optional<int>) {});
}

void FuseHost::Mounted::setattr(fuse_req_t request, fuse_ino_t inode, const struct stat& attributes, int to_set,
                                fuse_file_info* file) {
  const auto node = replica_.find(inode);
  if (!node) return (void)fuse_reply_err(request, ENOENT);
  // Owners and modes are the provider's to decide; times are kept here; only a new size
  // changes the item, and the times a resize sets are those of its write.
  if ((to_set & FUSE_SET_ATTR_SIZE) == 0) {
    keep_times(*node, attributes, to_set);
    return reply_attributes(request, replica_.find(inode).value_or(*node));
  }
  if (node->is_folder) return (void)fuse_reply_err(request, EISDIR);
  if (!allows(*node, allows_writing)) return (void)fuse_reply_err(request, EACCES);
  const off_t size = attributes.st_size;
  // ftruncate() resizes the descriptor's file, which may be all that is left of a removed item.
  // The kernel releases no file while a request on it runs.
  OpenFile* const through = file ? &open_file(file) : nullptr;
  const auto held = through ? std::optional(through->fd) : std::nullopt;
  auto resized = [this, request, inode, size, through, held](std::optional<int> error) {
    {
      std::scoped_lock copies(copies_mutex_);
      if (!error) error = keep_pending(inode, size == 0);
      if (!error) error = held ? resize(*held, size) : resize(local_copy_path(inode), size);
      if (!error) mark_written(inode);
    }
    if (!error && through) {
      through->emptied = size == 0;
      changed_through(inode, *through);
    }
    if (error) return (void)fuse_reply_err(request, *error);
    auto answer = [this, request, inode, held](std::optional<int> failed) {
      const auto resized_node = replica_.find(inode);
      if (!failed && !resized_node) failed = ENOENT;
      if (failed) return (void)fuse_reply_err(request, *failed);
      reply_attributes(request, *resized_node, held);
    };
    // The writer that resized it through its descriptor, or one that is changing the bytes,
    // sends the new size with its close; else nobody closes the file, so it is sent now.
    const auto resized_node = replica_.find(inode);
    if (held || (resized_node && resized_node->changing_writers > 0)) return answer(std::nullopt);
    if (const auto refused = close_pending(inode)) return answer(refused);
    send_closed(inode, std::move(answer));
  };
  if (size == 0) return resized(std::nullopt);
  with_current_copy(request, inode, std::move(resized));
}

void FuseHost::Mounted::send_closed(Inode inode, Done done) {
  // Programs that save safely rename or remove their temporary and lock files right after
  // closing them. A new file is offered a moment after its close, so that the provider hears
  // what the rename made of it (the next version of the document it replaced) rather than of
  // a document made and deleted again; its bytes are kept pending meanwhile.
  const auto node = replica_.find(inode);
  if (settings_.creation_hold.count() > 0 && node && !node->is_sent() && !node->is_folder) {
    pending_.hold(inode, fuse::Clock::now() + settings_.creation_hold);
    reschedule();
    return done(std::nullopt);
  }
  send_contents(inode, std::move(done));
}

void FuseHost::Mounted::send_contents(Inode inode, Done done) {
  // The caller hears by the deadline; the send itself goes on until the extension answers,
  // and the next send of the document waits for that answer, so that one save never reaches
  // the service twice.
  if (const auto node = replica_.find(inode)) {
    done = replied_within(settings_.transfer_deadline, node->is_sent() ? "save" : "create", *node, std::move(done));
  }
  {
    std::scoped_lock lock(sends_mutex_);
    // The bytes read back are the same file as the copy's: sent now, this send would race that
    // one, and a close answered before it ends would report bytes the service may never hold.
    if (const auto key = pending_.sending(inode)) {
      behind_read_back_[*key].emplace_back(inode, std::move(done));
      return;
    }
    if (const auto running = sends_.find(inode); running != sends_.end()) {
      running->second.push_back(std::move(done));
      return;
    }
    sends_[inode];
  }
  send_now(inode, ending_send(inode, std::move(done)));
}

void FuseHost::Mounted::hold_sends(Inode inode) {
  std::scoped_lock lock(sends_mutex_);
  sends_[inode];
}

FuseHost::Mounted::Done FuseHost::Mounted::ending_send(Inode inode, Done done) {
  return [this, inode, done = std::move(done)](std::optional<int> error) {
    std::vector<Done> followers;
    std::optional<Successor> successor;
    std::optional<std::string> settled;
    {
      std::scoped_lock lock(sends_mutex_);
      const auto running = sends_.find(inode);
      followers = std::move(running->second);
      sends_.erase(running);
      if (const auto next = successors_.find(inode); next != successors_.end()) {
        successor = next->second;
        successors_.erase(next);
      }
      if (auto read = settled_while_sent_.extract(inode)) settled = std::move(read.mapped());
    }
    done(error);
    if (settled) pending_.forget_settled(*settled);
    // The successor takes the record over first: what was written meanwhile is its to send.
    if (successor) hand_on(inode, *successor);
    // What was written meanwhile is still dirty and goes now; a clean copy answers at once.
    for (auto& follower : followers) send_contents(inode, std::move(follower));
    if (followers.empty()) drop_copy_unless_open(inode);
  };
}

void FuseHost::Mounted::send_now(Inode inode, Done done) {
  // Its record waits for the document wherever the service has it now, and is sent from there.
  if (out_of_sight(inode)) {
    pending_.detach(inode);
    reschedule();
    return done(std::nullopt);
  }
  const auto node = replica_.find(inode);
  if (const auto from = pending_.owed_move(inode); from && node && node->parent != 0 && node->is_sent()) {
    if (cutoff_.has_cut()) return done(ENOTCONN);
    return make_owed_move(*node, *from, std::move(done));
  }
  // A removed item's bytes go nowhere: they live on only for its open descriptors. Bytes that
  // follow a save not answered yet stay pending until it is.
  if (!node || node->parent == 0 || !node->dirty || node->local_only || pending_.following(inode)) {
    return done(std::nullopt);
  }
  // Once the mount has ended nothing more reaches the extension: the bytes stay pending.
  if (cutoff_.has_cut()) return done(ENOTCONN);
  const auto bytes = bytes_to_send(inode);
  const auto contents = Url::file(bytes);
  if (!node->is_sent()) return send_new_item(*node, contents, std::move(done));
  std::error_code ignored;
  const auto size = fs::file_size(bytes, ignored);
  // The edit is checked against the version it started from, not one the replica heard of since.
  auto base = node->item->item_version();
  if (auto started = pending_.base_version_of(inode); started && !started->empty()) base.content_version = *started;
  FrameworkItemFields fields{.item_identifier = node->identifier,
                             .parent_item_identifier = node->item->parent_item_identifier(),
                             .filename = node->item->filename(),
                             .content_type = node->item->content_type(),
                             .item_version = base,
                             .content_modification_date = std::chrono::system_clock::now(),
                             .document_size = static_cast<std::int64_t>(size)};
  using Written = std::expected<WrittenItem, Error>;
  send_save(std::move(fields), base, contents,
            until_answered<Written>([this, node = *node, done = std::move(done), waiting = waiting(),
                                     in_flight = send_in_flight()](Written written) {
              // A later save that took the document's place carries the bytes on.
              if (handed_on(node)) {
                if (written) follow_landed(*written);
                return done(std::nullopt);
              }
              if (!written) return done(failed_send(node, "save", written.error()));
              const auto inode = node.inode;
              // A document a colleague took out of sight stays out of the tree, and its save
              // ends as it would in the folder; removed here, its bytes went with the file.
              if (left_tree(inode)) {
                if (!pending_.holds(inode)) return done(std::nullopt);
              } else {
                tell_kernel(replica_.take_item(inode, written->item));
              }
              end_save(node, *written, std::move(done));
            }));
}

void FuseHost::Mounted::end_save(const Node& node, const WrittenItem& written, Done done) {
  const auto inode = node.inode;
  if (!written.should_fetch_content) {
    // Taken before the bytes settle: what the file replaced waits for this key.
    const auto key = pending_.key_of(inode);
    sent(inode, node.writes, written);
    return landed_over(inode, key, std::move(done));
  }
  // Someone else's save overtook this one: the next open fetches the service's version, the
  // bytes of this one are set aside (the log says where), and the program hears that its
  // save did not land.
  const auto overtaken = overtaken_save();
  set_aside(pending_.failed(inode, fuse::reason_of(overtaken), true), inode);
  sent(inode, node.writes, written);
  done(fuse::errno_of(overtaken, {"save", node.name, node.identifier}));
}

void FuseHost::Mounted::send_new_item(const Node& current, std::optional<Url> contents, Done done) {
  const auto folder = replica_.find(current.parent);
  if (!folder) return done(ENOENT);
  // Offered where it was offered first; took_created then moves it to where it is now.
  auto node = current;
  fuse::Place place{folder->identifier, node.name};
  if (!node.is_folder) {
    const auto offered = pending_.offer(node.inode, place);
    if (const auto offered_folder = replica_.inode_of(offered.parent)) {
      node.parent = *offered_folder;
      node.name = offered.name;
      place = offered;
    }
  }
  // Another file offered at that place and no longer there (removed, or moved away) leaves an
  // upload there, or a document of it, which the provider would take a new file for; the
  // service refuses a new folder there until that document is deleted or moved on.
  if (const auto key = pending_.key_of(node.inode); place_held(key, place)) {
    return when_place_free({.place = place,
                            .key = key,
                            .then = [this, inode = node.inode, contents, done] {
                              const auto waited = replica_.find(inode);
                              if (!waited) return done(std::nullopt);
                              send_new_item(*waited, contents, done);
                            },
                            .refused = [this, node, done](const Error& refusal) {
                              done(failed_send(node, "create", refusal));
                            }});
  }
  std::error_code ignored;
  const auto size = contents ? fs::file_size(contents->path(), ignored) : std::uintmax_t{0};
  FrameworkItemFields item_template{.parent_item_identifier = place.parent,
                                    .filename = place.name,
                                    .content_type = node.is_folder ? folder_content_type() : content_type_for_name(node.name),
                                    .content_modification_date = std::chrono::system_clock::now(),
                                    .document_size = node.is_folder ? std::nullopt
                                                                    : std::optional(static_cast<std::int64_t>(size))};
  const ItemFields fields = field_filename | field_parent_item_identifier | (contents ? field_contents : 0);
  using Written = std::expected<WrittenItem, Error>;
  pending_.creating(node.inode);
  fuse::create(*extension_, steps_, std::move(item_template), fields, std::move(contents),
               until_answered<Written>([this, node, place, key = pending_.key_of(node.inode), done = std::move(done),
                                        waiting = waiting(), in_flight = send_in_flight()](Written written) {
                 // Removed here while it was sent: what it made is deleted, else it is withdrawn later.
                 if (key && pending_.withdrawn(*key)) {
                   withdrawal_answered(*key, place, written);
                   return done(written ? std::nullopt : std::optional(failed_send(node, "create", written.error())));
                 }
                 if (written && node.is_folder && shown_elsewhere(node.inode, *written->item)) {
                   // The provider took the new folder for one it holds under a name it treats
                   // as the same: nothing was made, and the folder shown keeps its name.
                   replica_.detach(node.inode);
                   return done(EEXIST);
                 }
                 if (written) return took_created(node, *written, done);
                 if (written.error().is(file_provider_error_domain, excluded_from_sync)) {
                   // Kept here only, as the framework keeps it: never sent, and listed at its
                   // place after the next mount.
                   replica_.set_local_only(node.inode, true);
                   pending_.keep_local(node.inode, true);
                 } else {
                   // Moved away since it was offered, it holds the place it was offered at.
                   if (!node.is_folder && !fuse::refused_for_good(written.error())) {
                     holder_refused(place, written.error());
                   }
                   return done(failed_send(node, "create", written.error()));
                 }
                 done(std::nullopt);
               }));
}

}  // namespace tq::platform::file_provider
