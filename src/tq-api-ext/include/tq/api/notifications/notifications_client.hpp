#pragma once

// The client of the service's unread notifications: how many there are and the newest, reduced
// to what a banner and its Reply action need. It holds nothing but the core's Transport.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

// The newest unread notification. The payload's members are taken only when they are
// non-empty strings (`is_internal`: only the JSON value true).
struct NotificationSummary {
  std::string id{};
  std::string event_type{};
  std::optional<std::string> account_id{};  // an empty one stays present
  std::string created_at{};
  std::optional<std::string> thread_id{};   // the conversation a banner opens and replies to
  std::optional<std::string> message_id{};
  std::optional<std::string> contact_name{};
  bool is_internal = false;  // a reply stays an internal note

  friend bool operator==(const NotificationSummary&, const NotificationSummary&) = default;
};

struct UnreadSummary {
  std::int64_t unread_count = 0;
  std::optional<NotificationSummary> newest{};  // none when nothing is listed
};

class NotificationsClient {
 public:
  explicit NotificationsClient(Transport transport) : transport_(std::move(transport)) {}

  // GET "/notifications?unread=true", up to five attempts. Every listed item must read, though
  // only the first is kept.
  Task<std::expected<UnreadSummary, ApiError>> unread_summary() const;

 private:
  Transport transport_;
};

}  // namespace tq::api
