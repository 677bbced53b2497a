// Edits of the tree: new folders, deletions, renames and moves, each sent to the extension
// before the kernel hears that it happened.

#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "errno_of.hpp"
#include "mounted.hpp"

namespace tq::platform::file_provider {

void FuseHost::Mounted::mkdir(fuse_req_t request, fuse_ino_t folder, const char* name) {
  int error = 0;
  if (listed_child(folder, name, error)) return (void)fuse_reply_err(request, EEXIST);
  if (error != ENOENT) return (void)fuse_reply_err(request, error);
  if (!fuse::is_representable_name(name)) return (void)fuse_reply_err(request, EINVAL);
  const auto inode = replica_.add_local(folder, name, true, std::chrono::system_clock::now());
  if (auto failed = send_new_item(*replica_.find(inode), std::nullopt)) {
    replica_.detach(inode);
    return (void)fuse_reply_err(request, *failed);
  }
  reply_entry(request, *replica_.find(inode));
}

std::optional<int> FuseHost::Mounted::remove_child(Inode folder, const std::string& name, bool folder_expected) {
  int error = 0;
  const auto child = listed_child(folder, name, error);
  if (!child) return error;
  if (child->is_folder != folder_expected) return folder_expected ? ENOTDIR : EISDIR;
  if (folder_expected) {
    if (auto failed = ensure_listed(child->inode)) return failed;
    if (replica_.child_count(child->inode) != 0) return ENOTEMPTY;
  }
  if (child->is_sent()) {
    if (!allows(*child, allows_deleting) && !allows(*child, allows_trashing)) return EACCES;
    // A rejected deletion leaves the item where it is, as the framework puts it back.
    if (auto refused = fuse::remove(*extension_, child->identifier, child->item->item_version())) {
      return fuse::errno_of(*refused);
    }
  }
  replica_.detach(child->inode);
  std::error_code ignored;
  std::filesystem::remove(local_copy_path(child->inode), ignored);
  return std::nullopt;
}

void FuseHost::Mounted::unlink(fuse_req_t request, fuse_ino_t folder, const char* name) {
  fuse_reply_err(request, remove_child(folder, name, false).value_or(0));
}

void FuseHost::Mounted::rmdir(fuse_req_t request, fuse_ino_t folder, const char* name) {
  fuse_reply_err(request, remove_child(folder, name, true).value_or(0));
}

std::optional<int> FuseHost::Mounted::move_sent(const Node& node, Inode new_folder, const std::string& new_name) {
  const auto folder = replica_.find(new_folder);
  if (!folder) return ENOENT;
  const bool moving = new_folder != node.parent;
  const bool renaming = new_name != node.name;
  if ((moving && !allows(node, allows_reparenting)) || (renaming && !allows(node, allows_renaming))) return EACCES;
  FrameworkItemFields fields{.item_identifier = node.identifier,
                             .parent_item_identifier = folder->identifier,
                             .filename = new_name,
                             .content_type = node.item->content_type(),
                             .item_version = node.item->item_version(),
                             .content_modification_date = node.item->content_modification_date(),
                             .document_size = node.item->document_size()};
  const ItemFields changed = (moving ? field_parent_item_identifier : 0) | (renaming ? field_filename : 0);
  auto written = fuse::modify(*extension_, std::move(fields), node.item->item_version(), changed, std::nullopt);
  if (!written) return fuse::errno_of(written.error());
  // The kernel moves its entry when this request succeeds; the replica follows it first, and
  // a name the extension chose instead reaches the kernel as a notice.
  replica_.move_local(node.inode, new_folder, new_name);
  tell_kernel(replica_.take_item(node.inode, written->item));
  return std::nullopt;
}

void FuseHost::Mounted::rename(fuse_req_t request, fuse_ino_t folder, const char* name, fuse_ino_t new_folder,
                               const char* new_name, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0) return (void)fuse_reply_err(request, EINVAL);
  if (!fuse::is_representable_name(new_name)) return (void)fuse_reply_err(request, EINVAL);
  int error = 0;
  const auto node = listed_child(folder, name, error);
  if (!node) return (void)fuse_reply_err(request, error);
  if (auto failed = ensure_listed(new_folder)) return (void)fuse_reply_err(request, *failed);
  if (const auto target = replica_.child(new_folder, new_name); target && target->inode != node->inode) {
    if ((flags & RENAME_NOREPLACE) != 0) return (void)fuse_reply_err(request, EEXIST);
    if (node->is_folder && !target->is_folder) return (void)fuse_reply_err(request, ENOTDIR);
    if (!node->is_folder && target->is_folder) return (void)fuse_reply_err(request, EISDIR);
    // rename() replaces what it moves onto: the item there is deleted first.
    if (auto failed = remove_child(new_folder, new_name, target->is_folder)) {
      return (void)fuse_reply_err(request, *failed);
    }
  }
  if (node->is_sent()) return (void)fuse_reply_err(request, move_sent(*node, new_folder, new_name).value_or(0));
  replica_.move_local(node->inode, new_folder, new_name);
  // A file kept here only may have got a name the provider takes (an editor's temporary file
  // saved under the document's name).
  std::optional<int> failed;
  if (node->local_only && !node->is_folder) {
    replica_.mark_dirty(node->inode);
    failed = send_new_item(*replica_.find(node->inode), Url::file(local_copy_path(node->inode)));
  }
  fuse_reply_err(request, failed.value_or(0));
}

}  // namespace tq::platform::file_provider
