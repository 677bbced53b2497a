// Finder's edits of the Drive, written back to the service.

#include "exported_call.hpp"
#include "file_item_result.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/drived/write_back.hpp"

namespace tq {

namespace {

using Written = Task<std::expected<reconcile::FileItem, api::ApiError>>;

// The item under the name Finder shows among its siblings; as given when the Drive cannot
// name it.
auto as_finder_shows(std::shared_ptr<drived::Core> core) {
  // The lambda holds its own shared_ptr to the core, because it runs once the write has answered,
  // which may be after the exported method has returned.
  return [core = std::move(core)](reconcile::FileItem item) {
    // Asked after the write, so the lookup can take the new name or folder into account; item
    // stays whole for the fallback below.
    auto shown = core->finder().resolve_for_finder(item.id);
    // There are two ways to have no shown item: the lookup failed, or it succeeded and found none.
    // Both fall through to the item from the write, so a finished write is not reported as an
    // error because of its name.
    if (shown && *shown) return detail::file_item_result(std::move(**shown));
    return detail::file_item_result(std::move(item));
  };
}

}  // namespace

std::future<Result<FileItemResult>> TqCore::drive_rename(std::string item_id, std::string new_name) {
  Written renamed = core_->write_back().rename(std::move(item_id), std::move(new_name));
  // The name in the answer may differ from new_name: with an older sibling document already called
  // "a.pdf", a document renamed to "a.pdf" can come back as "a (2).pdf".
  return detail::exported_call(shared_from_this(), detail::converted(std::move(renamed), as_finder_shows(core_)));
}

std::future<Result<FileItemResult>> TqCore::drive_move(std::string item_id, std::string new_parent_id) {
  Written moved = core_->write_back().move(std::move(item_id), std::move(new_parent_id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(moved), as_finder_shows(core_)));
}

std::future<Result<void>> TqCore::drive_delete(std::string item_id) {
  // Nothing is left to name after a removal, so there is no as_finder_shows step here.
  return detail::exported_call(shared_from_this(), detail::converted(core_->write_back().remove(std::move(item_id))));
}

std::future<Result<FileItemResult>> TqCore::drive_create_folder(std::string parent_id, std::string name) {
  Written created = core_->write_back().create_folder(std::move(parent_id), std::move(name));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(created), as_finder_shows(core_)));
}

std::future<Result<FileItemResult>> TqCore::drive_create_file(std::string parent_id, std::string name,
                                                              std::string src_path) {
  Written created = core_->write_back().create_file(std::move(parent_id), std::move(name), std::move(src_path));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(created), as_finder_shows(core_)));
}

std::future<Result<FileItemResult>> TqCore::drive_replace_contents(std::string item_id, std::string src_path,
                                                                   std::optional<std::string> base_content_version) {
  Written replaced =
      core_->write_back().replace_contents(std::move(item_id), std::move(src_path), std::move(base_content_version));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(replaced), as_finder_shows(core_)));
}

}  // namespace tq
