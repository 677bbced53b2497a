/*
 * Converts realtime messages into RtEvents and RtEvents into compact JSON, and makes the two
 * events that report the link's own state. Parsing does not fail: a value that is missing or of
 * the wrong type is left unset or replaced by a default.
 */
#include "tq/api/realtime/rt_event.hpp"

#include <chrono>

#include "tq/base/json_writer.hpp"
#include "tq/base/time.hpp"

namespace tq::api {

namespace {

std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

RtEvent core_event(std::string name) {
  const auto now = std::chrono::system_clock::now();
  // Core events are stamped with the local clock in UTC, while parsed events keep the sender's
  // "at".
  return RtEvent{.event = std::move(name),
                 .account_id = std::nullopt,
                 .thread_id = std::nullopt,
                 .at = base::format_rfc3339(now, base::Rfc3339Fraction::as_needed, base::Rfc3339Offset::plus_zero)};
}

}  // namespace

RtEvent parse_rt_event(const std::string& name, const nlohmann::json& value) {
  // A name inside the payload wins over the socket event's name. For a payload that is not an
  // object, name is used, the ids stay unset and at is empty.
  return RtEvent{.event = text_member(value, "event").value_or(name),
                 .account_id = text_member(value, "accountId"),
                 .thread_id = text_member(value, "threadId"),
                 .at = text_member(value, "at").value_or("")};
}

std::string rt_event_json(const RtEvent& event) {
  // The ordered type keeps keys as inserted. Ids are written as account_id and thread_id, though
  // they are read as accountId and threadId.
  nlohmann::ordered_json object;
  object["event"] = event.event;
  base::put_if_present(object, "account_id", event.account_id);
  base::put_if_present(object, "thread_id", event.thread_id);
  object["at"] = event.at;
  return base::to_compact_json(object);
}

RtEvent rt_connected_event() { return core_event("rt.connected"); }
RtEvent rt_disconnected_event() { return core_event("rt.disconnected"); }

}  // namespace tq::api
