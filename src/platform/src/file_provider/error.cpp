/*
 * Builds a deletion_rejected error that carries the given item along, sharing its ownership.
 */
#include "tq/platform/file_provider/error.hpp"

namespace tq::platform::file_provider {

Error rejected_deletion_error(std::shared_ptr<const Item> item) {
  auto error = Error::file_provider(deletion_rejected);
  error.item = std::move(item);
  return error;
}

}  // namespace tq::platform::file_provider
