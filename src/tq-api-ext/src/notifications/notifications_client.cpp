/*
 * Turns the list of unread notifications into a count and a summary of one item. The reply is
 * decoded into private records, the first item is flattened by lifting a few values out of its
 * free-form payload, and the rest are discarded. A missing or oddly typed payload value leaves its
 * summary field unset and does not fail the call, whereas a transport error ends it.
 */
#include "tq/api/notifications/notifications_client.hpp"

#include <type_traits>
#include <vector>

#include "tq/base/json_record.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using nlohmann::json;

struct NotificationItem {
  std::string id;
  std::string event_type;
  std::optional<std::string> account_id;
  // Kept as raw JSON because its shape is not fixed. The reader gives it a default when the key is
  // absent, and summary_of checks its type before looking inside.
  json payload;
  std::optional<std::string> read_at;
  std::string created_at;
};

auto json_fields(std::type_identity<NotificationItem>) {
  using R = NotificationItem;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("eventType", &R::event_type)
      .optional("accountId", &R::account_id)
      .defaulted("payload", &R::payload)
      .optional("readAt", &R::read_at)
      .required("createdAt", &R::created_at);
}

struct NotificationList {
  std::vector<NotificationItem> items;
  std::int64_t unread_count = 0;
};

auto json_fields(std::type_identity<NotificationList>) {
  using R = NotificationList;
  return base::JsonFields<R>().required("items", &R::items).required("unreadCount", &R::unread_count);
}

// A notification's payload is any JSON value: a key repeated inside it keeps its last value.
base::JsonLeniency json_leniency(std::type_identity<NotificationList>) {
  return {.last_value_wins_under = {"items.[].payload"}};
}

// Folds three cases into nullopt: key absent, value not a string, string empty. The type test has
// to come before get_ref, which throws on a value of another type.
std::optional<std::string> non_empty_text(const json& payload, const char* key) {
  const auto value = payload.find(key);
  if (value == payload.end() || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

NotificationSummary summary_of(NotificationItem item) {
  NotificationSummary summary{
      .id = std::move(item.id),
      .event_type = std::move(item.event_type),
      .account_id = std::move(item.account_id),
      .created_at = std::move(item.created_at),
  };
  // The moves above leave payload untouched, so it can still be read from item here.
  const auto& payload = item.payload;
  if (!payload.is_object()) return summary;
  summary.thread_id = non_empty_text(payload, "threadId");
  summary.message_id = non_empty_text(payload, "messageId");
  summary.contact_name = non_empty_text(payload, "contactName");
  const auto internal = payload.find("isInternal");
  // Only the JSON boolean true counts. The number 1 or the string "true" compares unequal and
  // gives false.
  summary.is_internal = internal != payload.end() && *internal == json(true);
  return summary;
}

Task<std::expected<UnreadSummary, ApiError>> summarise(Transport transport) {
  const Transport::RequestFactory request = [transport] {
    return transport.request(http::Method::get, "/notifications?unread=true");
  };
  auto list = co_await transport.send_json<NotificationList>(request);
  if (!list) co_return std::unexpected(std::move(list.error()));
  UnreadSummary summary{.unread_count = list->unread_count, .newest = std::nullopt};
  // The first row is taken as the newest without comparing created_at, so this relies on the order
  // of the reply. With no rows, newest stays empty and the count is still passed on as received.
  if (!list->items.empty()) summary.newest = summary_of(std::move(list->items.front()));
  co_return summary;
}

}  // namespace

Task<std::expected<UnreadSummary, ApiError>> NotificationsClient::unread_summary() const {
  return summarise(transport_);
}

}  // namespace tq::api
