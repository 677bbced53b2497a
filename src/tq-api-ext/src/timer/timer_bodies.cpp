/*
 * Builds the JSON bodies for starting a timer, adding a manual entry, linking jobs and patching an
 * entry. The manual entry writes every key, with null for a missing text, while a patch has to
 * tell a cleared text from an untouched one: field_change picks the case and put_change writes it.
 */
#include "tq/api/timer/timer_bodies.hpp"

#include <type_traits>
#include <utility>

#include "tq/base/json_writer.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Adds the change under `key`: a set text, null when cleared, nothing when untouched.
void put_change(json& body, const char* key, const FieldChange& change) {
  std::visit(
      [&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        // Untouched matches neither branch. A new alternative of FieldChange without its own
        // branch would be dropped here just as silently.
        if constexpr (std::is_same_v<V, Cleared>) {
          body[key] = nullptr;
        } else if constexpr (std::is_same_v<V, std::string>) {
          body[key] = value;
        }
      },
      change);
}

}  // namespace

json timer_start_body(const TimerStartFields& fields) {
  json body = json::object();
  base::put_if_present(body, "accountId", fields.account_id);
  base::put_if_present(body, "serviceId", fields.service_id);
  if (fields.description) {
    const auto words = base::trim_white_space(*fields.description);
    // White space alone adds no key, while " call " is sent as "call".
    if (!words.empty()) body["description"] = std::string(words);
  }
  base::put_if_present(body, "category", fields.category);
  base::put_if_present(body, "billable", fields.billable);
  return body;
}

json manual_entry_body(const ManualEntry& entry) {
  return json{
      {"accountId", text_or_null(entry.account_id)},
      {"billable", entry.billable},
      {"category", entry.category},
      {"date", entry.date},
      {"description", text_or_null(entry.description)},
      {"durationSeconds", entry.duration_seconds},
      {"serviceId", text_or_null(entry.service_id)},
  };
}

// Ids "a" and "b" give two link objects in that order. Duplicates are kept, and no ids give an
// empty array rather than no key.
json job_links_body(const std::vector<std::string>& job_ids) {
  json links = json::array();
  for (const auto& job_id : job_ids) links.push_back(json{{"entityId", job_id}, {"entityType", "job"}});
  return json{{"links", std::move(links)}};
}

// Clearing wins over a value passed along with it. An empty text still counts as a set text, not
// as a clear.
FieldChange field_change(std::optional<std::string> value, bool clear) {
  if (clear) return Cleared{};
  if (!value) return Untouched{};
  return std::move(*value);
}

// Must look at each field that body() writes, because patch_entry refuses a patch on this answer.
// A cleared text counts as a change.
bool TimeEntryPatch::changes_nothing() const {
  const auto untouched = [](const FieldChange& change) { return std::holds_alternative<Untouched>(change); };
  return untouched(account) && untouched(service) && untouched(description) && !billable;
}

json TimeEntryPatch::body() const {
  json body = json::object();
  put_change(body, "accountId", account);
  put_change(body, "serviceId", service);
  put_change(body, "description", description);
  base::put_if_present(body, "billable", billable);
  return body;
}

}  // namespace tq::api
