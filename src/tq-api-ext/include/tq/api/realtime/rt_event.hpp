#pragma once

// One realtime event as the host's listener receives it, and how it is made: from a
// notification of the service's link, or by the core itself ("rt.connected",
// "rt.disconnected").

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tq::api {

struct RtEvent {
  std::string event;
  std::optional<std::string> account_id;
  std::optional<std::string> thread_id;
  std::string at;  // as the service wrote it; may be empty

  friend bool operator==(const RtEvent&, const RtEvent&) = default;
};

// The event a notification named `name` carries in `value`: its "event", "accountId",
// "threadId" and "at" members when they are strings, the notification's name for a missing
// "event". Nothing is trimmed or checked.
RtEvent parse_rt_event(const std::string& name, const nlohmann::json& value);

// The compact JSON the listener receives: "event", "account_id" and "thread_id" when present,
// "at", in that order.
std::string rt_event_json(const RtEvent& event);

// The core's own events, stamped with the current UTC time ("+00:00", as many fraction digits
// as needed).
RtEvent rt_connected_event();
RtEvent rt_disconnected_event();

}  // namespace tq::api
