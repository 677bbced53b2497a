/*
 * Keeps one loader per type identifier and runs each load as its own entry in loads_, which the
 * destructor clears to join them.
 */
#include "tq/platform/item_provider.hpp"

namespace tq::platform {

ItemProvider::~ItemProvider() {
  std::scoped_lock lock(loads_mutex_);
  loads_.clear();  // joins
}

void ItemProvider::register_item(std::string type_identifier, Loader loader) {
  loaders_.insert_or_assign(std::move(type_identifier), std::move(loader));
}

bool ItemProvider::has_item_conforming_to(std::string_view type_identifier) const {
  return loaders_.contains(type_identifier);
}

void ItemProvider::load_item(std::string_view type_identifier, Completion completion) {
  // The load gets its own copies of loader and type name, as the caller's view may end before it
  // runs.
  Loader loader;
  if (auto found = loaders_.find(type_identifier); found != loaders_.end()) loader = found->second;
  std::string requested(type_identifier);
  std::scoped_lock lock(loads_mutex_);
  loads_.emplace_back([loader = std::move(loader), completion = std::move(completion), requested] {
    // An unregistered type is reported through the completion, too.
    if (!loader) {
      completion(std::unexpected("no item of type " + requested));
      return;
    }
    completion(loader());
  });
}

}  // namespace tq::platform
