/*
 * Applies the framework's changes to one item as up to three requests in a fixed order: move,
 * rename, replace contents. Each successful request yields a newer record, and the last one
 * becomes the answer. The first failure ends the sequence, while requests already made stay in
 * effect. The answer also names the fields still pending, so the framework knows what was not
 * applied. Everything runs in a task, including getting the core.
 */
#include "item_writes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tq/platform/system_log.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_item.hpp"

namespace zarvel::drive {

namespace {

using Written = std::expected<fp::WrittenItem, fp::Error>;

std::unexpected<fp::Error> failed(const tq::FfiError& error) {
  return std::unexpected(map_core_error(error, CoreOperation::modify()));
}

fp::WrittenItem written(const tq::FileItemResult& record, fp::ItemFields pending, bool fetch) {
  return {std::make_shared<DriveItem>(DriveItemFields::from(record)), pending, fetch};
}

// The bytes as text when they are well-formed UTF-8.
std::optional<std::string> utf8_text(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = bytes[i];
    // The leading bits give the length of the sequence: 0xC3 shifted right by 5 is 6, so it starts
    // a pair. A continuation byte in this place gives 0 and is refused.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    // The length test also keeps the inner loop from reading past the end when the last sequence
    // is cut short.
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) return std::nullopt;
    }
    i += length;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Owns its parts, because the task runs after modify_item has returned.
struct Modification {
  std::shared_ptr<const fp::Item> item;
  fp::ItemVersion base_version;
  fp::ItemFields changed;
  std::optional<tq::platform::Url> contents;
};

// Someone else saved first: the framework gets the service's version to fetch, with every
// field still pending, and the local edit is not sent again.
Written recover_from_conflict(tq::TqCore& core, const Modification& change, const tq::FfiError& error) {
  // Only a conflict can be recovered from; any other error is reported as it is.
  if (error.kind() != tq::FfiError::Kind::Conflict) return failed(error);
  (void)awaited(core.sync_down());  // only the item it brings matters
  const auto current = core_call([&] { return core.resolve_item(change.item->item_identifier()); });
  // A known item turns the conflict into a success that asks for a fetch. If the lookup fails or
  // finds nothing, the original conflict is reported.
  if (current && *current) return written(**current, change.changed, true);
  return failed(error);
}

Written modify(tq::TqCore& core, const Modification& change) {
  const auto id = change.item->item_identifier();
  // Stays empty as long as no request has been made.
  std::optional<tq::FileItemResult> latest;
  bool rename_sent = false;
  if (change.changed & fp::field_parent_item_identifier) {
    auto moved = awaited(core.drive_move(id, core_parent_id(change.item->parent_item_identifier())));
    if (!moved) return failed(moved.error());
    latest = std::move(*moved);
  }
  if (change.changed & fp::field_filename) {
    const auto name = change.item->filename();
    // If the check itself fails, the name counts as ordinary and the rename is sent.
    if (core_call([&] { return core.is_ignored_name(name); }).value_or(false)) {
      // Editors save through temporary names; the framework keeps the rename pending.
      tq::platform::system_log("DriveExtension: left a rename to a temporary name unapplied");
    } else {
      auto renamed = awaited(core.drive_rename(id, name));
      if (!renamed) return failed(renamed.error());
      latest = std::move(*renamed);
      rename_sent = true;
    }
  }
  if ((change.changed & fp::field_contents) && change.contents) {
    auto replaced = awaited(core.drive_replace_contents(id, change.contents->path().string(),
                                                        utf8_text(change.base_version.content_version)));
    if (!replaced) return recover_from_conflict(core, change, replaced.error());
    latest = std::move(*replaced);
  }
  // Reached when only other fields changed or the rename was left unapplied; the core's present
  // record is then the answer.
  if (!latest) {
    const auto resolved = core_call([&] { return core.resolve_item(id); });
    if (!resolved) return failed(resolved.error());
    if (!*resolved) return std::unexpected(fp::Error::file_provider(fp::no_such_item));
    latest = **resolved;
  }
  // Fields no request covers stay pending. If the contents were replaced but the new name was
  // temporary, only the filename bit remains of the two.
  auto pending = change.changed & ~(fp::field_contents | fp::field_parent_item_identifier);
  if (rename_sent) pending &= ~fp::field_filename;
  return written(*latest, pending, false);
}

}  // namespace

std::shared_ptr<fp::Progress> modify_item(std::shared_ptr<CoreBridge> bridge, ConcurrentTasks& tasks,
                                          std::shared_ptr<const fp::Item> item, fp::ItemVersion base_version,
                                          fp::ItemFields changed_fields, std::optional<tq::platform::Url> contents,
                                          fp::WriteCompletion completion) {
  auto progress = fp::Progress::with_total_unit_count(1);
  tasks.start([bridge = std::move(bridge),
               change = Modification{std::move(item), std::move(base_version), changed_fields, std::move(contents)},
               completion = std::move(completion), progress](std::stop_token) {
    // Obtained inside the task, so the caller gets its progress without waiting for the core.
    const auto core = bridge->core();
    if (core) {
      completion(modify(**core, change));
    } else {
      completion(std::unexpected(core.error()));
    }
    progress->set_completed_unit_count(1);
  });
  return progress;
}

}  // namespace zarvel::drive
