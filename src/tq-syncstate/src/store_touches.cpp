#include <utility>

#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

StateResult<std::vector<std::string>> Store::touch_group(std::optional<std::int64_t> parent,
                                                         std::string_view name_key,
                                                         std::int64_t item) {
  if (!deferral_) return touch_colliding(parent, name_key, item);
  deferral_->into->note({parent, std::string(name_key)}, {item, deferral_->seq});
  return std::vector<std::string>{};
}

StateResult<ChangeEffect> Store::apply_deferring_touches(const ServerChange& change,
                                                         TouchedGroups& into) {
  deferral_ = Deferral{&into, change.seq};
  auto effect = apply_server_change(change);
  deferral_.reset();
  return effect;
}

StateResult<std::vector<StampedGroup>> Store::stamp_touched(const TouchedGroups& groups) {
  std::vector<StampedGroup> stamped;
  stamped.reserve(groups.groups().size());
  for (const auto& [group, last] : groups.groups()) {
    auto ids = touch_colliding(group.parent, group.name_key, last.item);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (!ids->empty()) stamped.push_back({last.seq, std::move(*ids)});
  }
  return stamped;
}

}  // namespace tq::syncstate
