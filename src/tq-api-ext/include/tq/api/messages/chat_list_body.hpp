#pragma once

// The chat list request's body and the reading of its rows.

#include <optional>

#include <nlohmann/json.hpp>

#include "tq/api/messages/chat_list.hpp"

namespace tq::api {

// {"cursor", "filters", "limit", "search", "tableKey"} for the table "comms.chat_threads":
// the view's filters, the limit clamped to 1..200, the search trimmed and left out when
// blank, the cursor as given and left out when empty.
nlohmann::json list_body(const ChatListQuery& query);

// One row of the reply; none when it has no usable "id".
std::optional<ChatRow> chat_row(const nlohmann::json& row);

}  // namespace tq::api
