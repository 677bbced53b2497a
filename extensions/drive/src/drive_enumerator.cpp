/*
 * Answers the framework's requests to list a container, to report changes and to give the current
 * sync anchor, all from the core's records. The two enumerate calls start a task that shares
 * ownership of the core and observer and copies the container, so it never refers back to the
 * enumerator; the anchor is answered within the call. A listing classifies the container, pulls
 * for the root and the working set, then delivers the records in pages. A change report decodes
 * the anchor and resolves each changed id to its current record. Both end with one finishing call
 * on the observer.
 */
#include "zarvel/drive/drive_enumerator.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_item.hpp"
#include "zarvel/drive/eviction_pass.hpp"
#include "zarvel/drive/sync_anchor.hpp"

namespace zarvel::drive {

namespace {

constexpr std::int64_t minimum_page_size = 200;

std::shared_ptr<const fp::Item> drive_item(const tq::FileItemResult& record) {
  return std::make_shared<DriveItem>(DriveItemFields::from(record));
}

// A suggestion counts only above the minimum: none or 50 gives 200, while 500 gives 500. The
// result is therefore always positive, which the paging loop needs in order to advance.
std::int64_t page_size_for(const fp::EnumerationObserver& observer) {
  const auto suggested = observer.suggested_page_size();
  return suggested && *suggested > minimum_page_size ? *suggested : minimum_page_size;
}

// With 450 records and a page size of 200 the pages hold 200, 200 and 50 items. An empty list
// delivers no page, so the caller still has to finish the enumeration.
void deliver_in_pages(fp::EnumerationObserver& observer, const std::vector<tq::FileItemResult>& records) {
  const auto page_size = static_cast<std::size_t>(page_size_for(observer));
  for (std::size_t start = 0; start < records.size(); start += page_size) {
    const auto end = std::min(records.size(), start + page_size);
    std::vector<std::shared_ptr<const fp::Item>> page;
    page.reserve(end - start);
    for (auto record = records.begin() + static_cast<std::ptrdiff_t>(start);
         record != records.begin() + static_cast<std::ptrdiff_t>(end); ++record) {
      page.push_back(drive_item(*record));
    }
    observer.did_enumerate_items(std::move(page));
  }
}

std::optional<fp::Error> refusal_of(ContainerKind kind) {
  if (kind == ContainerKind::trash) return fp::Error::cocoa(fp::feature_unsupported);
  if (kind == ContainerKind::missing) return fp::Error::file_provider(fp::no_such_item);
  return std::nullopt;
}

tq::Result<std::vector<tq::FileItemResult>> list_container(ContainerKind kind, const fp::ItemIdentifier& container,
                                                           const tq::TqCore& core) {
  switch (kind) {
    case ContainerKind::root:
      return core_call([&] { return core.enumerate_children(""); });
    case ContainerKind::working_set:
      return working_set_items(DriveEnumerator::working_set_limit, core);
    // Only plain folders get here from list_items, because refusal_of has already turned away
    // trash and missing containers.
    default:
      return core_call([&] { return core.enumerate_children(container); });
  }
}

void list_items(tq::TqCore& core, const fp::ItemIdentifier& container, fp::EnumerationObserver& observer) {
  const auto resolved = core_call([&] { return core.resolve_item(container); });
  // A failed lookup counts as unknown and is not reported; the anchor then decides whether the
  // container is missing.
  const bool known = resolved && resolved->has_value();
  const auto anchor = core_call([&] { return core.current_sync_anchor(); });
  if (!anchor) return observer.finish_enumerating_with_error(map_core_error(anchor.error(), CoreOperation::read()));

  const auto kind = container_kind(container, known, *anchor > 0);
  if (auto refused = refusal_of(kind)) return observer.finish_enumerating_with_error(std::move(*refused));

  // This starts as a success, so a folder, which is not pulled for, can be empty without being
  // reported as a failure below.
  tq::Result<tq::SyncOutcomeResult> pulled{};
  if (kind == ContainerKind::root || kind == ContainerKind::working_set) pulled = awaited(core.sync_down());
  // Read after the pull, so that records the pull brought are in the listing.
  const auto listed = list_container(kind, container, core);
  if (!listed) return observer.finish_enumerating_with_error(map_core_error(listed.error(), CoreOperation::read()));
  // A failed pull is not worth an error while the projection still has something to show.
  if (!pulled && listed->empty()) {
    return observer.finish_enumerating_with_error(map_core_error(pulled.error(), CoreOperation::read()));
  }
  deliver_in_pages(observer, *listed);
  // All pages went out in this one call, so there is no next page to name, and enumerate_items can
  // ignore the page it is given.
  observer.finish_enumerating_up_to_page(std::nullopt);
}

// Ends the call with the failure; deletions already reported stay reported. True when the
// changes were all delivered.
bool list_changes(tq::TqCore& core, const fp::SyncAnchor& anchor_bytes, fp::ChangeObserver& observer) {
  const auto fail = [&](fp::Error error) {
    observer.finish_enumerating_with_error(std::move(error));
    return false;
  };
  const auto anchor = decode_sync_anchor(anchor_bytes);
  // An anchor that cannot be decoded is reported as expired, which tells the framework to
  // enumerate afresh instead of asking again from the same point.
  if (!anchor) return fail(fp::Error::file_provider(fp::sync_anchor_expired));
  const auto changes = awaited(core.changes_since(*anchor));
  if (!changes) return fail(map_core_error(changes.error(), CoreOperation::read()));

  if (!changes->deleted.empty()) observer.did_delete_items_with_identifiers(changes->deleted);
  std::vector<std::shared_ptr<const fp::Item>> updated;
  for (const auto& id : changes->changed) {
    const auto item = core_call([&] { return core.resolve_item(id); });
    if (!item) return fail(map_core_error(item.error(), CoreOperation::read()));
    // An item gone since the pull is left out; its deletion comes with a later anchor.
    if (*item) updated.push_back(drive_item(**item));
  }
  // Updates go out together once every lookup has succeeded, so a failed lookup delivers none of
  // them.
  observer.did_update_items(std::move(updated));
  // The anchor is the one that came with this change list. A newer one read here could skip
  // changes made while the items were being resolved.
  observer.finish_enumerating_changes_up_to_sync_anchor(encode_sync_anchor(changes->anchor), false);
  return true;
}

}  // namespace

// The fixed identifiers are matched first, whatever the lookup said. An unknown identifier is
// missing only once the anchor is above zero; at zero it passes as a folder and is listed.
ContainerKind container_kind(const fp::ItemIdentifier& identifier, bool known, bool anchored) {
  if (identifier == fp::root_container_item_identifier) return ContainerKind::root;
  if (identifier == fp::working_set_container_item_identifier) return ContainerKind::working_set;
  if (identifier == fp::trash_container_item_identifier) return ContainerKind::trash;
  if (known || !anchored) return ContainerKind::folder;
  return ContainerKind::missing;
}

// Walks the tree breadth first from the root, whose id in the core is the empty string. If the
// root holds folder A and file x, and A holds y and z, a limit of 3 gives A, x, y. One failed
// listing discards the whole result.
tq::Result<std::vector<tq::FileItemResult>> working_set_items(std::size_t limit, const tq::TqCore& core) {
  std::vector<std::string> queue{""};
  std::set<std::string> seen{""};
  std::vector<tq::FileItemResult> result;
  // The queue grows during the walk, so it is read by position; a push may reallocate it and would
  // invalidate iterators.
  for (std::size_t position = 0; result.size() < limit && position < queue.size(); ++position) {
    auto children = core_call([&] { return core.enumerate_children(queue[position]); });
    if (!children) return std::unexpected(std::move(children.error()));
    for (auto& child : *children) {
      // Skipping ids already met keeps duplicates out and ends the walk even if folders were to
      // contain each other.
      if (!seen.insert(child.id).second) continue;
      if (child.is_folder) queue.push_back(child.id);
      result.push_back(std::move(child));
      if (result.size() == limit) return result;
    }
  }
  return result;
}

DriveEnumerator::DriveEnumerator(std::shared_ptr<tq::TqCore> core, fp::ItemIdentifier container_item,
                                 std::shared_ptr<ConcurrentTasks> tasks,
                                 std::function<tq::platform::DefaultsSuite()> defaults)
    : core_(std::move(core)),
      container_item_(std::move(container_item)),
      tasks_(std::move(tasks)),
      defaults_(std::move(defaults)) {}

void DriveEnumerator::enumerate_items(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page) {
  tasks_->start([core = core_, container = container_item_, observer = std::move(observer)](std::stop_token) {
    list_items(*core, container, *observer);
  });
}

// Apart from trash, the container does not narrow the report: the core is asked for all changes
// since the anchor.
void DriveEnumerator::enumerate_changes(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor) {
  // The set outlives its tasks (it waits for them), so a task may start another in it.
  tasks_->start([core = core_, container = container_item_, observer = std::move(observer),
                 anchor = std::move(anchor), tasks = tasks_.get(), defaults = defaults_](std::stop_token) {
    if (container == fp::trash_container_item_identifier) {
      return observer->finish_enumerating_with_error(fp::Error::cocoa(fp::feature_unsupported));
    }
    // Housekeeping follows only a fully delivered report, so a failed one does not start it.
    if (!list_changes(*core, anchor, *observer)) return;
    // The framework visits the working set regularly, which makes it the place for the
    // once-a-day housekeeping.
    if (container == fp::working_set_container_item_identifier) run_eviction_pass(core, defaults(), *tasks);
  });
}

void DriveEnumerator::current_sync_anchor(std::function<void(std::optional<fp::SyncAnchor>)> completion) {
  const auto anchor = core_call([&] { return core_->current_sync_anchor(); });
  // A failed read is answered as no anchor; the error itself is not passed on.
  completion(anchor ? std::optional(encode_sync_anchor(*anchor)) : std::nullopt);
}

}  // namespace zarvel::drive
