/*
 * Holds the steps of an eviction pass: claiming the day through a stamp in the defaults, evicting
 * one item and logging the totals.
 */
#include "zarvel/drive/eviction_pass.hpp"

namespace zarvel::drive::eviction_detail {

bool claim_the_day(const tq::platform::DefaultsSuite& defaults, tq::platform::Date now) {
  // A stamp in the future also counts as recent: no pass until a day after it.
  const auto last = defaults.date_for_key(last_eviction_key);
  if (last && now - *last < eviction_spacing) return false;
  // Stamped as part of the claim, so the day stays used however the pass goes.
  defaults.set_object(last_eviction_key, now);
  return true;
}

bool evict(const tq::platform::file_provider::Manager& manager, const std::string& id) {
  // The handler refers to this local promise, which stays alive because the function blocks until
  // the answer arrives.
  std::promise<bool> went;
  auto answer = went.get_future();
  manager.evict_item_with_identifier(
      id, [&went](std::optional<tq::platform::file_provider::Error> error) { went.set_value(!error); });
  return answer.get();
}

void log_pass(std::size_t evicted, std::size_t candidates) {
  tq::platform::system_log("DriveEviction: evicted " + std::to_string(evicted) + " of " + std::to_string(candidates) +
                           " documents not opened for " + std::to_string(eviction_age_days) + " days");
}

}  // namespace zarvel::drive::eviction_detail
