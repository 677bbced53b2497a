/*
 * Plays a time-tracking service on a FakeFirm: timers that start, pause, resume and stop, plus
 * manual entries, account lookups and an access answer. Time is a counter of seconds that moves
 * only through advance, so durations are exact. While an entry runs, segment_starts keeps its
 * start; pausing adds the elapsed seconds to the entry and moves its id to the back of
 * paused_order, which decides the current timer when none runs. Handlers and test methods share
 * one Model and lock its mutex, while the Model's helpers expect it to be held.
 */
#include <tq/testing/fake_timers.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <utility>

#include <nlohmann/json.hpp>

#include "path_segments.hpp"

namespace tq::testing {
namespace {

using nlohmann::json;

// Nine hours in seconds, 32400, so time_text renders an untouched clock as 09:00:00 on the first
// day.
constexpr std::int64_t kClockStart = 9 * 3600;

Reply not_found(std::string_view what) { return Reply::problem(404, "not_found", "no such " + std::string(what)); }
Reply bad_request(std::string_view what) { return Reply::problem(400, "bad_request", what); }

std::string time_text(std::int64_t seconds) {
  char text[64];
  // The year and month are fixed and only the day counts up. For 90061 seconds, 1 + 90061 / 86400
  // gives day 02, 25 % 24 gives hour 01, 1501 % 60 gives minute 01, and one second is left.
  std::snprintf(text, sizeof text, "2026-01-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(1 + seconds / 86400),
                static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::optional<json> object_body(const RecordedRequest& request) {
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// The text under `key`: none when absent or null; false when it is of another type.
bool read_text(const json& body, const char* key, std::optional<std::string>& into) {
  // A failed read leaves `into` as it was, while an absent key clears it, so a caller that wants
  // to keep the old value must check for the key itself, as patch does.
  if (!body.contains(key) || body[key].is_null()) {
    into.reset();
    return true;
  }
  if (!body[key].is_string()) return false;
  into = body[key].get<std::string>();
  return true;
}

json or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

struct FakeTimers::Model {
  Reply current();
  Reply start(const RecordedRequest& request);
  Reply command(const RecordedRequest& request, std::string_view command);
  Reply open_list();
  Reply access_reply();
  Reply account(const RecordedRequest& request);
  Reply create(const RecordedRequest& request);
  Reply patch(const RecordedRequest& request);
  Reply links(const RecordedRequest& request);

  json entry_json(const FakeTimeEntry& entry) const;
  FakeTimeEntry* find(std::string_view id);
  void pause(FakeTimeEntry& entry);
  void pause_running();
  // Call with the mutex held. Ids from start, create and add_entry share this one counter.
  std::string next_id() { return "te-" + std::to_string(++counter); }

  std::string prefix;
  mutable std::mutex mutex;
  std::vector<FakeTimeEntry> entries;
  std::map<std::string, FakeAccount, std::less<>> accounts;
  std::map<std::string, std::int64_t, std::less<>> segment_starts;  // running entries
  std::vector<std::string> paused_order;  // the entry paused last at the back
  FakeTimerAccess access;
  std::int64_t clock = kClockStart;
  std::int64_t counter = 0;
};

json FakeTimers::Model::entry_json(const FakeTimeEntry& entry) const {
  // durationSeconds covers finished segments only. For a running entry, the time since startedAt
  // is not in it until the entry is paused or stopped.
  json reply = {{"id", entry.id}, {"state", entry.state}, {"durationSeconds", entry.duration_seconds}};
  if (entry.started_at) reply["startedAt"] = *entry.started_at;
  reply["accountId"] = or_null(entry.account_id);
  reply["serviceId"] = or_null(entry.service_id);
  reply["description"] = or_null(entry.description);
  reply["billable"] = entry.billable ? json(*entry.billable) : json(nullptr);
  reply["category"] = or_null(entry.category);
  if (entry.date) reply["date"] = *entry.date;
  return reply;
}

FakeTimeEntry* FakeTimers::Model::find(std::string_view id) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

// Closes the open segment, if there is one: started at 32400 and paused at 32490, the entry gains
// 90 seconds. An entry that is already paused has no segment, so its duration stays the same and
// it only moves to the back of paused_order.
void FakeTimers::Model::pause(FakeTimeEntry& entry) {
  if (const auto started = segment_starts.find(entry.id); started != segment_starts.end()) {
    entry.duration_seconds += clock - started->second;
    segment_starts.erase(started);
  }
  entry.state = "paused";
  entry.started_at.reset();
  std::erase(paused_order, entry.id);
  paused_order.push_back(entry.id);
}

void FakeTimers::Model::pause_running() {
  // start, resume and add_entry call this before they set an entry running, which keeps at most
  // one running at a time.
  for (auto& entry : entries) {
    if (entry.state == "running") pause(entry);
  }
}

Reply FakeTimers::Model::current() {
  std::lock_guard lock(mutex);
  const FakeTimeEntry* current = nullptr;
  for (const auto& entry : entries) {
    if (entry.state == "running") current = &entry;
  }
  // Walks from the latest pause backwards and stops at the first entry found; the loop does not
  // run when a timer is running. With nothing running or paused, the timer is null.
  for (auto id = paused_order.rbegin(); !current && id != paused_order.rend(); ++id) {
    if (const auto* entry = find(*id); entry && entry->state == "paused") current = entry;
  }
  return Reply::json(200, json{{"timer", current ? entry_json(*current) : json(nullptr)}}.dump());
}

Reply FakeTimers::Model::start(const RecordedRequest& request) {
  const auto body = object_body(request);
  if (!body) return bad_request("expected a JSON object");
  FakeTimeEntry entry{.state = "running"};
  if (!read_text(*body, "accountId", entry.account_id) || !read_text(*body, "serviceId", entry.service_id) ||
      !read_text(*body, "description", entry.description) || !read_text(*body, "category", entry.category)) {
    return bad_request("fields must be strings");
  }
  if (body->contains("billable")) {
    if (!(*body)["billable"].is_boolean()) return bad_request("billable must be a boolean");
    entry.billable = (*body)["billable"].get<bool>();
  }
  std::lock_guard lock(mutex);
  // All checks are done by now, so a rejected start leaves the running timer going.
  pause_running();
  entry.id = next_id();
  // An omitted category follows the account: "client" with one, "admin" without.
  if (!entry.category) entry.category = entry.account_id ? "client" : "admin";
  entry.started_at = time_text(clock);
  segment_starts[entry.id] = clock;
  entries.push_back(entry);
  return Reply::json(200, entry_json(entry).dump());
}

Reply FakeTimers::Model::command(const RecordedRequest& request, std::string_view command) {
  const auto body = object_body(request);
  if (!body || !body->contains("timeEntryId") || !(*body)["timeEntryId"].is_string()) {
    return bad_request("timeEntryId is required");
  }
  std::lock_guard lock(mutex);
  auto* entry = find((*body)["timeEntryId"].get<std::string>());
  if (!entry) return not_found("time entry");
  // Stopped is final for pause, resume and stop alike, while pausing a paused entry is accepted.
  if (entry->state == "stopped") return Reply::problem(409, "timer_stopped", "the timer has already stopped");
  if (command == "pause") {
    pause(*entry);
  } else if (command == "resume") {
    if (entry->state == "running") return Reply::problem(409, "timer_running", "the timer is already running");
    // Only a paused entry gets here, so this pauses others and not the entry itself. Its duration
    // is kept, and the new segment will add to it.
    pause_running();
    std::erase(paused_order, entry->id);
    entry->state = "running";
    entry->started_at = time_text(clock);
    segment_starts[entry->id] = clock;
  } else {
    // This adds the last segment's seconds. It also queues the id as paused, so the id has to be
    // taken out again and the state overwritten before the entry counts as stopped.
    pause(*entry);
    std::erase(paused_order, entry->id);
    entry->state = "stopped";
  }
  return Reply::json(200, entry_json(*entry).dump());
}

Reply FakeTimers::Model::open_list() {
  std::lock_guard lock(mutex);
  json timers = json::array();
  for (const auto& entry : entries) {
    if (entry.state != "stopped") timers.push_back(entry_json(entry));
  }
  return Reply::json(200, json{{"timers", std::move(timers)}}.dump());
}

Reply FakeTimers::Model::access_reply() {
  std::lock_guard lock(mutex);
  json reply = {{"allowed", access.allowed}};
  if (access.reason) reply["reason"] = *access.reason;
  if (access.message) reply["message"] = *access.message;
  return Reply::json(200, reply.dump());
}

Reply FakeTimers::Model::account(const RecordedRequest& request) {
  const auto segments = decoded_segments_after(request.path(), prefix + "/accounts/");
  if (!segments || segments->size() != 1) return not_found("route");
  std::lock_guard lock(mutex);
  const auto found = accounts.find(segments->front());
  if (found == accounts.end()) return not_found("account");
  json reply = {{"id", found->second.id}, {"name", found->second.name}};
  if (found->second.display_name) reply["displayName"] = *found->second.display_name;
  return Reply::json(200, reply.dump());
}

Reply FakeTimers::Model::create(const RecordedRequest& request) {
  static const std::regex kDay("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  auto body = object_body(request);  // not const: a missing key reads as null
  if (!body) return bad_request("expected a JSON object");
  FakeTimeEntry entry{.state = "stopped"};
  // Looking up a missing key inserts a null, which then fails its type check. The references stay
  // valid through later insertions because json keeps its members in a std::map.
  const auto& duration = (*body)["durationSeconds"];
  const auto& date = (*body)["date"];
  const auto& billable = (*body)["billable"];
  const auto& category = (*body)["category"];
  if (!duration.is_number_integer() || !date.is_string() || !billable.is_boolean() || !category.is_string() ||
      !read_text(*body, "accountId", entry.account_id) || !read_text(*body, "serviceId", entry.service_id) ||
      !read_text(*body, "description", entry.description)) {
    return bad_request("a manual entry needs every field");
  }
  if (duration.get<std::int64_t>() <= 0) return Reply::problem(422, "invalid_duration", "duration must be positive");
  if (!std::regex_match(date.get<std::string>(), kDay)) {
    return Reply::problem(422, "invalid_date", "date must be yyyy-mm-dd");
  }
  entry.duration_seconds = duration.get<std::int64_t>();
  entry.date = date.get<std::string>();
  entry.billable = billable.get<bool>();
  entry.category = category.get<std::string>();
  std::lock_guard lock(mutex);
  entry.id = next_id();
  // A manual entry goes in already stopped, so the running timer and the pause order are
  // untouched.
  entries.push_back(entry);
  return Reply::json(201, entry_json(entry).dump());
}

Reply FakeTimers::Model::patch(const RecordedRequest& request) {
  const auto segments = decoded_segments_after(request.path(), prefix + "/time-entries/");
  if (!segments || segments->size() != 1) return not_found("route");
  const auto body = object_body(request);
  if (!body) return bad_request("expected a JSON object");
  std::lock_guard lock(mutex);
  auto* entry = find(segments->front());
  if (!entry) return not_found("time entry");
  // Changes go to a copy, so when a later field is bad the stored entry keeps all its old values.
  auto changed = *entry;
  for (const auto& [key, field] : {std::pair{"accountId", &FakeTimeEntry::account_id},
                                   std::pair{"serviceId", &FakeTimeEntry::service_id},
                                   std::pair{"description", &FakeTimeEntry::description}}) {
    // An absent key keeps the field and an explicit null clears it. Without the contains check,
    // read_text would clear each of these fields that the body leaves out.
    if (body->contains(key) && !read_text(*body, key, changed.*field)) return bad_request("fields must be strings");
  }
  if (body->contains("billable")) {
    if (!(*body)["billable"].is_boolean()) return bad_request("billable must be a boolean");
    changed.billable = (*body)["billable"].get<bool>();
  }
  *entry = std::move(changed);
  return Reply::json(200, entry_json(*entry).dump());
}

Reply FakeTimers::Model::links(const RecordedRequest& request) {
  const auto segments = decoded_segments_after(request.path(), prefix + "/time-entries/");
  if (!segments || segments->size() != 2 || (*segments)[1] != "links") return not_found("route");
  const auto body = object_body(request);
  if (!body || !body->contains("links") || !(*body)["links"].is_array()) return bad_request("links are required");
  std::vector<std::string> job_ids;
  for (const auto& link : (*body)["links"]) {
    if (!link.is_object() || link.value("entityType", "") != "job" || !link.contains("entityId") ||
        !link["entityId"].is_string()) {
      return bad_request("a link names a job");
    }
    job_ids.push_back(link["entityId"].get<std::string>());
  }
  std::lock_guard lock(mutex);
  auto* entry = find(segments->front());
  if (!entry) return not_found("time entry");
  // Replaces the earlier links rather than adding to them, so an empty array clears them. The ids
  // were gathered before the lock, so one bad link changes nothing.
  entry->job_ids = std::move(job_ids);
  return Reply{.status = 204};
}

FakeTimers::FakeTimers(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  model_->prefix = api_prefix;
  // Wraps a member function as a handler that owns a share of the model. shared_ptr has no ->*
  // operator, hence the get().
  const auto on = [model = model_](auto member) {
    return [model, member](const RecordedRequest& request) { return (model.get()->*member)(request); };
  };
  const auto timer = api_prefix + "/time-entries/timer";
  firm.handle("GET", timer, [model = model_](const RecordedRequest&) { return model->current(); });
  firm.handle("POST", timer + "/start", on(&Model::start));
  // The captured pointer refers to a string literal, which lives as long as the program.
  for (const char* command : {"pause", "resume", "stop"}) {
    firm.handle("POST", timer + "/" + command,
                [model = model_, command](const RecordedRequest& request) { return model->command(request, command); });
  }
  firm.handle("GET", api_prefix + "/time-entries/timers", [model = model_](const RecordedRequest&) { return model->open_list(); });
  firm.handle("GET", timer + "/access", [model = model_](const RecordedRequest&) { return model->access_reply(); });
  firm.handle("POST", api_prefix + "/time-entries", on(&Model::create));
  firm.handle_prefix("PATCH", api_prefix + "/time-entries/", on(&Model::patch));
  firm.handle_prefix("PUT", api_prefix + "/time-entries/", on(&Model::links));
  firm.handle_prefix("GET", api_prefix + "/accounts/", on(&Model::account));
}

FakeTimers::~FakeTimers() = default;

void FakeTimers::add_entry(FakeTimeEntry entry) {
  std::lock_guard lock(model_->mutex);
  if (entry.id.empty()) entry.id = model_->next_id();
  if (entry.state == "running") {
    // Pausing the others first makes a seeded running entry behave like a started one. Any
    // started_at it came with is replaced by the current clock.
    model_->pause_running();
    entry.started_at = time_text(model_->clock);
    model_->segment_starts[entry.id] = model_->clock;
  } else if (entry.state == "paused") {
    // Seeding counts as a pause at that moment, so the paused entry added last is the current one
    // while nothing runs and no other is paused later.
    model_->paused_order.push_back(entry.id);
  }
  model_->entries.push_back(std::move(entry));
}

void FakeTimers::add_account(FakeAccount account) {
  std::lock_guard lock(model_->mutex);
  const auto id = account.id;
  model_->accounts.insert_or_assign(id, std::move(account));
}

void FakeTimers::set_access(FakeTimerAccess access) {
  std::lock_guard lock(model_->mutex);
  model_->access = std::move(access);
}

void FakeTimers::advance(std::int64_t seconds) {
  std::lock_guard lock(model_->mutex);
  // Stored durations do not change here; a running entry gains the seconds when it is next paused
  // or stopped.
  model_->clock += seconds;
}

std::optional<FakeTimeEntry> FakeTimers::entry(std::string_view id) const {
  std::lock_guard lock(model_->mutex);
  // The pointer is good only under the lock, so the caller gets a copy, which later commands do
  // not alter.
  const auto* found = model_->find(id);
  return found ? std::optional(*found) : std::nullopt;
}

std::vector<FakeTimeEntry> FakeTimers::entries() const {
  std::lock_guard lock(model_->mutex);
  return model_->entries;
}

}  // namespace tq::testing
