/*
 * Builds the JSON body that asks for a page of chat threads, and reads a row of the answer back
 * into a ChatRow. list_body turns the view into filters, clamps the limit, and adds search text
 * and cursor only when they hold something. chat_row reads leniently: a missing or oddly typed
 * field becomes an empty, absent, false or zero value, but a row that is no object or has no
 * usable id yields nothing.
 */
#include "tq/api/messages/chat_list_body.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "tq/base/ascii_text.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

using nlohmann::json;

constexpr std::uint32_t kMaxRows = 200;

json any_of(std::string_view key, std::string value) {
  return json{{"key", std::string(key)}, {"op", "any_of"}, {"values", json::array({std::move(value)})}};
}

json filters_of(const ChatListQuery& query) {
  auto filters = json::array();
  switch (query.view) {
    case ChatView::all: break;
    case ChatView::mine:
      if (query.me_id) filters.push_back(any_of("assignee", *query.me_id));
      break;
    case ChatView::urgent: filters.push_back(any_of("urgent", "true")); break;
    // Returns at once, because the done=false filter added below for the other views would
    // contradict this one.
    case ChatView::done: return json::array({any_of("done", "true")});
  }
  filters.push_back(any_of("done", "false"));
  return filters;
}

// A string's text; a number's decimal text; nothing else.
std::optional<std::string> s(const json& row, const char* key) {
  const auto value = row.find(key);
  if (value == row.end()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

bool present(const json& row, const char* key) {
  const auto value = row.find(key);
  return value != row.end() && !value->is_null();
}

// An optional sign and digits, within the signed 64-bit range; anything else is 0.
std::int64_t signed_decimal(std::string_view text) {
  // Only one sign is accepted: "+5" is read as 5, but "+-5" gives 0, since dropping the plus would
  // otherwise leave a valid "-5".
  auto digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || (digits != text && digits.front() == '-')) return 0;
  return base::decimal_number<std::int64_t>(digits).value_or(0);
}

std::int64_t open_tasks(const json& row) {
  const auto value = row.find("openTasks");
  if (value == row.end()) return 0;
  // Tested first because is_number_integer is also true for unsigned values, and get<std::int64_t>
  // would not preserve one above INT64_MAX.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(number) : 0;
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_string()) return signed_decimal(value->get_ref<const std::string&>());
  return 0;
}

}  // namespace

// A limit of 0 is sent as 1, and 500 as 200.
json list_body(const ChatListQuery& query) {
  json body = {
      {"tableKey", "comms.chat_threads"},
      {"filters", filters_of(query)},
      {"limit", std::clamp(query.limit, 1u, kMaxRows)},
  };
  if (query.search) {
    // Text that is all white space counts as no search, so the key is left out.
    const auto search = base::trim_white_space(*query.search);
    if (!search.empty()) body["search"] = std::string(search);
  }
  if (query.cursor && !query.cursor->empty()) body["cursor"] = *query.cursor;
  return body;
}

std::optional<ChatRow> chat_row(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto id = s(row, "id");
  if (!id || id->empty()) return std::nullopt;
  return ChatRow{
      .id = std::move(*id),
      .account_id = s(row, "accountId").value_or(""),
      .account_name = s(row, "accountName").value_or(""),
      .subject = s(row, "subject").value_or(""),
      .snippet = s(row, "snippet"),
      .last_author_kind = s(row, "lastAuthorKind"),
      .last_message_at = s(row, "lastMessageAt"),
      .urgent = present(row, "urgentAt"),
      .done = present(row, "doneAt"),
      .open_tasks = open_tasks(row),
  };
}

}  // namespace tq::api
