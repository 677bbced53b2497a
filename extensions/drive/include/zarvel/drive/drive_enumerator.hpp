#pragma once

// The enumeration of one container of the Drive: the items in it, what changed since a sync
// anchor, and the current anchor. Everything is read through the process's core: its local
// projection, a pull of the change feed, and the changes since an anchor. Items reach the
// framework as DriveItems, failures as the mapped errors of a read.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <tq/core.hpp>

#include "tq/platform/defaults_suite.hpp"
#include "tq/platform/file_provider/enumerator.hpp"
#include "zarvel/drive/concurrent_tasks.hpp"

namespace zarvel::drive {

namespace fp = tq::platform::file_provider;

enum class ContainerKind { root, working_set, trash, folder, missing };

// `known`: the projection holds the identifier. `anchored`: the core has recorded an anchor;
// before that an unknown identifier is still listed (the core answers what it holds).
ContainerKind container_kind(const fp::ItemIdentifier& identifier, bool known, bool anchored);

// The working set: a breadth-first walk of the local tree from the root, each item once, at
// most `limit` items; the first listing error ends the walk with that error.
tq::Result<std::vector<tq::FileItemResult>> working_set_items(std::size_t limit, const tq::TqCore& core);

class DriveEnumerator final : public fp::Enumerator {
 public:
  // The framework is given at most this many items in its working set.
  static constexpr std::size_t working_set_limit = 200000;

  // `defaults`: the settings shared with the app, read when the day's eviction pass is due.
  DriveEnumerator(std::shared_ptr<tq::TqCore> core, fp::ItemIdentifier container_item,
                  std::shared_ptr<ConcurrentTasks> tasks, std::function<tq::platform::DefaultsSuite()> defaults);

  void invalidate() override {}
  // Both return at once; the work runs in a task of its own. The page is not read: every call
  // lists the whole container and finishes with no next page.
  void enumerate_items(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page) override;
  // A successful enumeration of the working set's changes then starts the day's eviction pass.
  void enumerate_changes(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor) override;
  // On the caller's thread.
  void current_sync_anchor(std::function<void(std::optional<fp::SyncAnchor>)> completion) override;

 private:
  std::shared_ptr<tq::TqCore> core_;
  fp::ItemIdentifier container_item_;
  std::shared_ptr<ConcurrentTasks> tasks_;
  std::function<tq::platform::DefaultsSuite()> defaults_;
};

}  // namespace zarvel::drive
