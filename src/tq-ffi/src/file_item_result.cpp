/*
 * Hands one of the core's Drive items to the host field by field. The item is taken by value, so
 * its texts are moved out, and none is altered on the way.
 */
#include "file_item_result.hpp"

namespace tq::detail {

FileItemResult file_item_result(reconcile::FileItem item) {
  return FileItemResult{
      .id = std::move(item.id),
      .parent_id = std::move(item.parent_id),
      .account_id = std::move(item.account_id),
      .name = std::move(item.name),
      .is_folder = item.is_folder,
      .size = item.size,
      .content_version = std::move(item.content_version),
      .metadata_version = std::move(item.metadata_version),
      .read_only = item.read_only,
      .modified_at = std::move(item.modified_at),
      .service_name = std::move(item.service_name),
  };
}

}  // namespace tq::detail
