// Following the working set: the follower thread enumerates its changes when the domain is
// signalled and at the settings' interval, tells the kernel what the replica changed, and
// sends the pending files whose time has come.
// The manager's eviction drops local copies.

#include <system_error>

#include "mounted.hpp"

namespace tq::platform::file_provider {

namespace {

const ItemIdentifier working_set{working_set_container_item_identifier};

}  // namespace

void FuseHost::Mounted::follow_changes() {
  auto next_pass = std::chrono::steady_clock::now() + settings_.change_interval;
  while (true) {
    bool due = false;
    {
      std::unique_lock lock(state_mutex_);
      const auto next_send = next_retry();
      state_changed_.wait_until(lock, next_send ? std::min(next_pass, *next_send) : next_pass, [&] {
        return stopping_ || loop_ended_ || signalled_ || sends_rescheduled_ || !pending_notices_.empty();
      });
      if (stopping_ || loop_ended_) return;
      due = signalled_ || std::chrono::steady_clock::now() >= next_pass;
      signalled_ = false;
      sends_rescheduled_ = false;
    }
    deliver_notices();
    {
      const auto step = steps_.hold();
      retry_pending();
    }
    for (const auto folder : replica_.folders_to_list_again()) list_again(folder);
    if (!due) continue;
    enumerate_working_set();
    deliver_notices();
    next_pass = std::chrono::steady_clock::now() + settings_.change_interval;
  }
}

void FuseHost::Mounted::enumerate_working_set() {
  if (!anchor_) {
    // Without an anchor a pass only learns where the working set stands; folders are listed
    // as the kernel asks for them.
    auto anchor = fuse::current_anchor(*extension_, working_set, cutoff_);
    if (anchor && *anchor) anchor_ = std::move(**anchor);
    return;
  }
  const auto read_at = replica_.edit_mark();
  auto changes = fuse::changes_since(*extension_, working_set, *anchor_, cutoff_);
  if (!changes) {
    if (changes.error().is(file_provider_error_domain, sync_anchor_expired)) relist_everything();
    return;
  }
  {
    const auto step = steps_.hold();
    tell_kernel(replica_.apply(*changes, read_at));
  }
  anchor_ = std::move(changes->anchor);
  refresh_stale();
}

void FuseHost::Mounted::refresh_stale() {
  const auto stale = [&] {
    const auto step = steps_.hold();
    return replica_.take_stale();
  }();
  if (stale.empty()) return;
  // Read as a pass is read: an edit made here meanwhile leaves the item for the next pass.
  const auto read_at = replica_.edit_mark();
  fuse::ChangeBatch fresh;
  for (const auto& identifier : stale) {
    auto found = fuse::item(*extension_, identifier, cutoff_);
    if (found) {
      fresh.updated.push_back(std::move(*found));
    } else if (found.error().is(file_provider_error_domain, no_such_item)) {
      fresh.deleted.push_back(identifier);
    } else {
      // A failure that passes says nothing of the item: the next pass asks again.
      const auto step = steps_.hold();
      replica_.keep_stale(identifier);
    }
  }
  const auto step = steps_.hold();
  tell_kernel(replica_.take_fresh(fresh, read_at));
}

void FuseHost::Mounted::relist_everything() {
  // The anchor is taken before the listings, so that nothing changed during them is missed.
  auto anchor = fuse::current_anchor(*extension_, working_set, cutoff_);
  for (const auto folder : replica_.listed_folders()) list_again(folder);
  anchor_.reset();
  if (anchor && *anchor) anchor_ = std::move(**anchor);
}

void FuseHost::Mounted::list_again(Inode folder) {
  const auto node = replica_.find(folder);
  if (!node) return;
  const auto read_at = replica_.edit_mark();
  auto items = fuse::list_container(*extension_, node->identifier, cutoff_);
  if (!items) return;
  const auto step = steps_.hold();
  tell_kernel(replica_.replace_children(folder, *items, read_at));
}

void FuseHost::Mounted::tell_kernel(KernelNotices notices) {
  if (notices.empty()) return;
  std::scoped_lock lock(state_mutex_);
  pending_notices_.insert(pending_notices_.end(), std::make_move_iterator(notices.begin()),
                          std::make_move_iterator(notices.end()));
  state_changed_.notify_all();
}

void FuseHost::Mounted::deliver_notices() {
  KernelNotices notices;
  {
    std::scoped_lock lock(state_mutex_);
    notices.swap(pending_notices_);
  }
  // The kernel answers ENOENT for what it has not cached, which needs nothing more.
  for (const auto& notice : notices) {
    if (notice.kind == KernelNotice::Kind::entry) {
      fuse_lowlevel_notify_inval_entry(session_, notice.inode, notice.name.c_str(), notice.name.size());
    } else {
      fuse_lowlevel_notify_inval_inode(session_, notice.inode, 0, 0);
    }
  }
}

void FuseHost::Mounted::signal() {
  std::scoped_lock lock(state_mutex_);
  signalled_ = true;
  state_changed_.notify_all();
}

void FuseHost::Mounted::evict(const ItemIdentifier& identifier, ManagerCompletion completion) {
  auto step = steps_.hold();
  const auto inode = replica_.inode_of(identifier);
  if (!inode) return completion(Error::file_provider(no_such_item));
  // Bytes the extension has not taken yet exist nowhere else.
  if (!replica_.drop_local_copy(*inode)) return completion(Error::file_provider(cannot_synchronize));
  std::error_code ignored;
  std::filesystem::remove(local_copy_path(*inode), ignored);
  step.unlock();
  // Told at once, not by the follower: a read right after the eviction must not find the
  // evicted bytes or their size in the kernel's cache. No request of the kernel's waits here.
  fuse_lowlevel_notify_inval_inode(session_, *inode, 0, 0);
  completion(std::nullopt);
}

}  // namespace tq::platform::file_provider
