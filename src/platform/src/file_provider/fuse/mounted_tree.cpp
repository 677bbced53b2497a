// Finding items: lookups, attributes and folder listings.

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"

namespace tq::platform::file_provider {

namespace {

// How long the kernel may keep a name or an inode's attributes without asking again; what
// changes on the service's side is told to the kernel as it arrives.
constexpr double cache_seconds = 1.0;

// A document whose bytes are not here may get another size when opening fetches them: the
// kernel asks again before it reads, instead of cutting the read at the size it kept.
double attribute_seconds(const fuse::Node& node) {
  return node.is_folder || node.has_current_copy() ? cache_seconds : 0.0;
}

timespec timespec_of(Date date) {
  const auto since_epoch = date.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  return {.tv_sec = seconds.count(),
          .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()};
}

Date date_of(const timespec& time) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                          std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

void FuseHost::Mounted::with_listed(Inode folder, Done done) {
  if (replica_.is_listed(folder) && !replica_.is_vacated(folder)) return done(std::nullopt);
  const auto node = replica_.find(folder);
  if (!node) return done(ENOENT);
  if (!node->is_folder) return done(ENOTDIR);
  using Listed = std::expected<fuse::Items, Error>;
  fuse::list_container(*extension_, steps_, node->identifier,
                       within<Listed>(settings_.answer_deadline, [this, folder, node = *node,
                                                                  read_at = replica_.edit_mark(), done = std::move(done),
                                                                  waiting = waiting()](Listed items) {
                         if (!items) return done(fuse::errno_of(items.error(), {"list", node.name, node.identifier}));
                         tell_kernel(replica_.replace_children(folder, *items, read_at));
                         attach_pending(folder);
                         done(std::nullopt);
                       }));
}

void FuseHost::Mounted::with_child(Inode folder, std::string name, Found found) {
  // A name the folder shows stays its node's after a removal here; only a name it lacks may
  // have gone to a twin of the removed item. So `rm -r` of a folder lists it once, not once for
  // each file.
  if (replica_.is_listed(folder)) {
    if (auto child = replica_.child(folder, name)) return found(std::move(*child));
  }
  with_listed(folder, [this, folder, name = std::move(name), found = std::move(found)](std::optional<int> error) {
    if (error) return found(std::unexpected(*error));
    auto child = replica_.child(folder, name);
    if (!child) return found(std::unexpected(ENOENT));
    found(std::move(*child));
  });
}

struct stat FuseHost::Mounted::attributes_of(const fuse::Node& node) const {
  struct stat attributes {};
  attributes.st_ino = node.inode;
  attributes.st_uid = ::getuid();
  attributes.st_gid = ::getgid();
  const auto permissions = allows(node, allows_writing) ? (node.is_folder ? 0755 : 0644) : (node.is_folder ? 0555 : 0444);
  attributes.st_mode = (node.is_folder ? S_IFDIR : S_IFREG) | permissions;
  // A removed item still open through a descriptor has no name left.
  attributes.st_nlink = node.parent == 0 ? 0 : node.is_folder ? 2 : 1;
  if (!node.is_folder) {
    std::error_code error;
    const auto local_size = node.has_current_copy() ? std::filesystem::file_size(local_copy_path(node.inode), error)
                                                    : std::uintmax_t{0};
    const bool local = node.has_current_copy() && !error;
    const auto size = node.item ? node.item->document_size() : std::nullopt;
    attributes.st_size = local ? static_cast<off_t>(local_size) : static_cast<off_t>(size.value_or(0));
    attributes.st_blocks = (attributes.st_size + 511) / 512;
  }
  attributes.st_blksize = 128 * 1024;
  const auto on_service = (node.item ? node.item->content_modification_date() : std::nullopt).value_or(node.created_here);
  const auto modified = node.times_set ? node.times_set->modified : node.written_at.value_or(on_service);
  attributes.st_mtim = timespec_of(modified);
  attributes.st_ctim = timespec_of(node.changed_at.value_or(modified));
  attributes.st_atim = node.times_set ? timespec_of(node.times_set->accessed) : attributes.st_mtim;
  return attributes;
}

void FuseHost::Mounted::keep_times(const fuse::Node& node, const struct stat& attributes, int to_set) {
  if ((to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) == 0) return;
  const auto shown = attributes_of(node);
  const auto now = std::chrono::system_clock::now();
  // A time not set keeps the one shown; a time set to "now" (touch) is the host's clock.
  const auto chosen = [&](int given, int given_now, const timespec& time, const timespec& current) {
    if ((to_set & given_now) != 0) return now;
    return date_of((to_set & given) != 0 ? time : current);
  };
  replica_.set_times(node.inode,
                     {.modified = chosen(FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attributes.st_mtim, shown.st_mtim),
                      .accessed = chosen(FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attributes.st_atim, shown.st_atim)},
                     now);
  keep_times_beyond_mount(node.inode);
}

void FuseHost::Mounted::keep_times_beyond_mount(Inode inode) {
  const auto node = replica_.find(inode);
  // Bytes not sent yet have no version to keep them for; their save's answer gives them one.
  if (!node || !node->times_set || !node->is_sent() || node->dirty || !node->item) return;
  kept_times_.keep(node->identifier, node->item->item_version().content_version, *node->times_set);
}

fuse_entry_param FuseHost::Mounted::entry_of(const fuse::Node& node) const {
  fuse_entry_param entry{};
  entry.ino = node.inode;
  entry.attr = attributes_of(node);
  entry.attr_timeout = attribute_seconds(node);
  entry.entry_timeout = cache_seconds;
  return entry;
}

void FuseHost::Mounted::reply_entry(fuse_req_t request, const fuse::Node& node) {
  const auto entry = entry_of(node);
  fuse_reply_entry(request, &entry);
}

void FuseHost::Mounted::reply_attributes(fuse_req_t request, const fuse::Node& node, std::optional<int> held) {
  auto attributes = attributes_of(node);
  // Through a descriptor the size is that of the bytes it holds, also once the item is removed.
  struct stat through {};
  if (held && !node.is_folder && ::fstat(*held, &through) == 0) {
    attributes.st_size = through.st_size;
    attributes.st_blocks = through.st_blocks;
  }
  fuse_reply_attr(request, &attributes, attribute_seconds(node));
}

void FuseHost::Mounted::lookup(fuse_req_t request, fuse_ino_t folder, const char* name) {
  if (std::string_view(name).size() > fuse::longest_name) return (void)fuse_reply_err(request, ENAMETOOLONG);
  with_child(folder, name, [this, request](std::expected<Node, int> child) {
    if (!child) return (void)fuse_reply_err(request, child.error());
    reply_entry(request, *child);
  });
}

void FuseHost::Mounted::getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto node = replica_.find(inode);
  if (!node) return (void)fuse_reply_err(request, ENOENT);
  reply_attributes(request, *node, file ? std::optional(fuse::HandleTable<OpenFile>::get(file->fh).fd) : std::nullopt);
}

void FuseHost::Mounted::opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  with_listed(inode, [this, request, inode, opened = *file](std::optional<int> error) mutable {
    if (error) return (void)fuse_reply_err(request, *error);
    opened.fh = listings_.add(std::make_unique<DirectoryListing>(replica_.entries(inode)));
    fuse_reply_open(request, &opened);
  });
}

void FuseHost::Mounted::readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                                fuse_file_info* file) {
  const auto& listing = fuse::HandleTable<DirectoryListing>::get(file->fh);
  std::string buffer(size, '\0');
  std::size_t used = 0;
  const auto total = static_cast<off_t>(listing.entries.size()) + 2;
  for (off_t at = offset; at < total; ++at) {
    struct stat attributes {};
    const char* name = nullptr;
    if (at < 2) {
      name = at == 0 ? "." : "..";
      attributes.st_ino = inode;
      attributes.st_mode = S_IFDIR;
    } else {
      const auto& entry = listing.entries[static_cast<std::size_t>(at - 2)];
      name = entry.name.c_str();
      attributes.st_ino = entry.inode;
      attributes.st_mode = entry.is_folder ? S_IFDIR : S_IFREG;
    }
    const auto needed = fuse_add_direntry(request, buffer.data() + used, size - used, name, &attributes, at + 1);
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void FuseHost::Mounted::releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  listings_.take(file->fh);
  fuse_reply_err(request, 0);
}

void FuseHost::Mounted::statfs(fuse_req_t request) {
  struct statvfs space {};
  if (::statvfs(settings_.replica_folder.c_str(), &space) != 0) return (void)fuse_reply_err(request, errno);
  fuse_reply_statfs(request, &space);
}

}  // namespace tq::platform::file_provider
