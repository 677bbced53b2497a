// Documents' bytes on demand, and the eviction of old downloads.

#include <chrono>

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/content_fetch.hpp"
#include "tq/drived/core.hpp"
#include "synchronous_call.hpp"

namespace tq {

std::future<Result<std::string>> TqCore::fetch_contents(std::string item_id) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->content_fetch().fetch_contents(std::move(item_id))));
}

std::vector<std::string> TqCore::eviction_candidates(std::uint32_t days) {
  return detail::value_or_default([&] {
    // Counted in 64 bits: every u32 number of days fits.
    return core_->content_fetch().eviction_candidates(std::chrono::seconds(std::int64_t{days} * 86'400));
  });
}

void TqCore::mark_evicted(std::string item_id) {
  detail::value_or_default([&] { core_->content_fetch().mark_evicted(item_id); });
}

}  // namespace tq
