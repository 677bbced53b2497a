/*
 * Creates a file or folder on the service from the framework's template. The core and the name are
 * checked before the call returns, and a refusal there is answered at once; otherwise a task does
 * the upload. On either path the completion runs first and the progress is completed after it.
 */
#include "item_writes.hpp"

#include <filesystem>
#include <fstream>

#include "tq/platform/file_provider/content_type.hpp"
#include "tq/platform/uuid.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_item.hpp"

namespace zarvel::drive {

namespace {

// Owns everything the task needs, since the template is only a reference from the caller.
struct NewItem {
  std::string parent_id;
  std::string name;
  bool is_folder = false;
  std::optional<tq::platform::Url> contents;
};

// A file Finder created without contents is uploaded from an empty file of its own; after a
// failed upload the file is left in the temporary folder.
tq::Result<tq::FileItemResult> create_empty_file(tq::TqCore& core, const NewItem& item) {
  // The name is unique, so creations running at the same time do not share a file.
  const auto empty = std::filesystem::temp_directory_path() / tq::platform::new_uuid_string();
  // The unnamed stream creates the file and closes it within this statement, before the upload
  // opens it.
  std::ofstream{empty};
  auto created = awaited(core.drive_create_file(item.parent_id, item.name, empty.string()));
  if (created) {
    std::error_code ignored;
    // With an error code a failed removal does not throw, so the upload's success still stands.
    std::filesystem::remove(empty, ignored);
  }
  return created;
}

tq::Result<tq::FileItemResult> create(tq::TqCore& core, const NewItem& item) {
  // Tested first: a folder is created without regard to contents.
  if (item.is_folder) return awaited(core.drive_create_folder(item.parent_id, item.name));
  if (!item.contents) return create_empty_file(core, item);
  return awaited(core.drive_create_file(item.parent_id, item.name, item.contents->path().string()));
}

}  // namespace

// The core names the root with an empty parent id; DriveItem::parent_item_identifier maps it back.
std::string core_parent_id(const fp::ItemIdentifier& parent) {
  return parent == fp::root_container_item_identifier ? std::string() : std::string(parent);
}

std::shared_ptr<fp::Progress> create_item(CoreBridge& bridge, ConcurrentTasks& tasks, const fp::Item& item_template,
                                          std::optional<tq::platform::Url> contents, fp::WriteCompletion completion) {
  auto progress = fp::Progress::with_total_unit_count(1);
  // Usable only before the task starts, as the completion is moved into it.
  const auto answer_now = [&](fp::Error error) {
    completion(std::unexpected(std::move(error)));
    progress->set_completed_unit_count(1);
    return progress;
  };
  NewItem item{core_parent_id(item_template.parent_item_identifier()), item_template.filename(),
               item_template.content_type() == fp::folder_content_type(), std::move(contents)};
  auto core = bridge.core();
  if (!core) return answer_now(std::move(core.error()));
  // If the check itself fails, the name counts as ordinary and the creation goes ahead.
  if (core_call([&] { return (*core)->is_ignored_name(item.name); }).value_or(false)) {
    return answer_now(fp::Error::file_provider(fp::excluded_from_sync));
  }
  tasks.start([core = std::move(*core), item = std::move(item), completion = std::move(completion),
               progress](std::stop_token) {
    const auto created = create(*core, item);
    if (created) {
      // Nothing is left pending and there is nothing to fetch.
      completion(fp::WrittenItem{std::make_shared<DriveItem>(DriveItemFields::from(*created)), 0, false});
    } else {
      completion(std::unexpected(map_core_error(created.error(), CoreOperation::create())));
    }
    progress->set_completed_unit_count(1);
  });
  return progress;
}

}  // namespace zarvel::drive
