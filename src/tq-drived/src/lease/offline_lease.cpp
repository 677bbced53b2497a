// The offline lease, counted from the server-contact stamp.

#include "tq/drived/offline_lease.hpp"

#include "parts/app_meta_keys.hpp"
#include "parts/core_parts.hpp"

namespace tq::drived {

namespace {

constexpr std::int64_t kDefaultLeaseSecs = 14 * 24 * 3'600;
constexpr std::int64_t kSkewAllowanceSecs = 600;

}  // namespace

bool OfflineLease::expired() { return expired_at(base::unix_seconds(parts_.clock->wall_now())); }

bool OfflineLease::expired_at(std::int64_t now_secs) {
  std::optional<std::int64_t> last;
  {
    auto store = parts_.store.lock();
    if (!store) return false;
    auto stamp = (*store)->app_meta(kLastServerOkAt);
    // A store that cannot say is no reason to wipe, nor to restart the lease over a stamp
    // that may still be there.
    if (!stamp) return false;
    if (!*stamp) {
      static_cast<void>((*store)->set_app_meta(kLastServerOkAt, now_secs));  // bookkeeping only
      return false;
    }
    last = **stamp;
  }
  if (now_secs + kSkewAllowanceSecs < *last) return true;
  // A stamp so far off that the difference does not fit is no proof of a recent contact.
  std::int64_t since = 0;
  if (__builtin_sub_overflow(now_secs, *last, &since)) return true;
  return since >= lease_secs();
}

std::int64_t OfflineLease::lease_secs() {
  auto store = parts_.store.lock();
  if (!store) return kDefaultLeaseSecs;
  auto hours = (*store)->app_meta(kOfflineLeaseHours);
  if (!hours || !*hours) return kDefaultLeaseSecs;
  return clamp_lease_hours(**hours) * 3'600;
}

}  // namespace tq::drived
