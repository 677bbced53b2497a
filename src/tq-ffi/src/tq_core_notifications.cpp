// The unread-notification summary behind the host's banner.

#include <limits>
#include <utility>

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// A count beyond the 32-bit range, on either side, shows as the largest: a service that
// miscounts must not show a negative badge or wrap around.
std::int32_t badge_count(std::int64_t count) {
  if (!std::in_range<std::int32_t>(count)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(count);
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
