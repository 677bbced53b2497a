#pragma once

// One Drive item as it crosses to the host.

#include "tq/records.hpp"
#include "tq/reconcile/file_item.hpp"

namespace tq::detail {

FileItemResult file_item_result(reconcile::FileItem item);

}  // namespace tq::detail
