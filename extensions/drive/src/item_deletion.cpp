#include "item_writes.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_item.hpp"

namespace zarvel::drive {

namespace {

// A refusal of an item the core still knows becomes the framework's own rejected-deletion
// error for it, so that the framework puts the item back. The service may have deleted the
// item although its answer never arrived (a retry then finds it gone): when a pull of its
// changes no longer brings the item, it is deleted.
std::optional<fp::Error> deletion_answer(tq::TqCore& core, const fp::ItemIdentifier& identifier) {
  const auto deleted = awaited(core.drive_delete(identifier));
  if (deleted) return std::nullopt;
  const bool pulled = awaited(core.sync_down()).has_value();
  const auto known = core_call([&] { return core.resolve_item(identifier); });
  if (pulled && known && !*known) return std::nullopt;
  if (!known || !*known) return map_core_error(deleted.error(), CoreOperation::none());
  return map_core_error(deleted.error(),
                        CoreOperation::delete_of(std::make_shared<DriveItem>(DriveItemFields::from(**known))));
}

}  // namespace

std::shared_ptr<fp::Progress> delete_item(std::shared_ptr<CoreBridge> bridge, ConcurrentTasks& tasks,
                                          fp::ItemIdentifier identifier, fp::DeleteCompletion completion) {
  auto progress = fp::Progress::with_total_unit_count(1);
  tasks.start([bridge = std::move(bridge), identifier = std::move(identifier), completion = std::move(completion),
               progress](std::stop_token) {
    const auto core = bridge->core();
    completion(core ? deletion_answer(**core, identifier) : std::optional(core.error()));
    progress->set_completed_unit_count(1);
  });
  return progress;
}

}  // namespace zarvel::drive
