// The unread-notification summary behind the host's banner.

#include <algorithm>
#include <limits>
#include <utility>

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Held inside the 32-bit range on both sides, so that a count beyond it neither wraps around
// nor turns a huge negative count into a huge positive one.
std::int32_t badge_count(std::int64_t count) {
  using Limits = std::numeric_limits<std::int32_t>;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, Limits::min(), Limits::max()));
}

NotificationResult notification_result(api::NotificationSummary summary) {
  return NotificationResult{
      .id = std::move(summary.id),
      .event_type = std::move(summary.event_type),
      .account_id = std::move(summary.account_id),
      .created_at = std::move(summary.created_at),
      .thread_id = std::move(summary.thread_id),
      .message_id = std::move(summary.message_id),
      .contact_name = std::move(summary.contact_name),
      .is_internal = summary.is_internal,
  };
}

UnreadNotificationsResult unread_notifications_result(api::UnreadSummary summary) {
  UnreadNotificationsResult result{badge_count(summary.unread_count), std::nullopt};
  if (summary.newest) result.newest = notification_result(std::move(*summary.newest));
  return result;
}

}  // namespace

std::future<Result<UnreadNotificationsResult>> TqCore::unread_notifications() {
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->conversations().unread_notifications(), &unread_notifications_result));
}

}  // namespace tq
