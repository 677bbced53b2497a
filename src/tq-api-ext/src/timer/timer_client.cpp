/*
 * Sends the timer and time entry calls through the Transport and converts the replies for the
 * caller. The TimerClient methods hand over to coroutines that take the transport, the ids and the
 * bodies by value, so a suspended call does not depend on the caller's objects. Posts share
 * post_once and then converted, while reads share the read template. Ids that go into a path are
 * checked before a request is built, and an error at one step ends the call and is passed back as
 * it is.
 */
#include "tq/api/timer/timer_client.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/timer/time_entry_json.hpp"
#include "tq/api/timer/timer_access_json.hpp"
#include "tq/api/timer/timer_bodies.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using nlohmann::json;

constexpr std::string_view kTimerPath = "/time-entries/timer";
constexpr std::string_view kStartPath = "/time-entries/timer/start";

// The factory builds a new request at each call, so one made after a token refresh carries the new
// token. It holds its own transport and path because it may be called more than once.
template <class Reply>
Task<std::expected<Reply, ApiError>> read(Transport transport, std::string path) {
  const Transport::RequestFactory request = [transport, path = std::move(path)] {
    return transport.request(http::Method::get, path);
  };
  co_return co_await transport.send_json<Reply>(request);
}

// A post may have taken effect even when its reply is lost, so it uses the send-once call instead
// of the one that read uses.
Task<std::expected<TimeEntry, ApiError>> post_once(Transport transport, std::string path, json body) {
  const Transport::RequestFactory request = [transport, path = std::move(path), body = std::move(body)] {
    return transport.request(http::Method::post, path).json(body);
  };
  co_return co_await transport.send_json_once<TimeEntry>(request);
}

// Runs convert only on a decoded entry. The task is taken by value, so this coroutine's frame
// keeps it alive until it has finished.
template <class To, class Convert>
Task<std::expected<To, ApiError>> converted(Task<std::expected<TimeEntry, ApiError>> sent, Convert convert) {
  auto entry = co_await std::move(sent);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  co_return convert(*entry);
}

// Id "e1" with tail "/links" gives "/time-entries/e1/links"; without a tail the path ends at the
// id. An id that the builder refuses comes back as an error.
std::expected<std::string, ApiError> entry_path(std::string_view id, std::string_view tail = {}) {
  return ApiPath("/time-entries").id(id, "time entry id").fixed(tail).build();
}

// Having no timer is a success that holds an empty optional, so callers check for the error first
// and for the entry second.
Task<std::expected<std::optional<TimeEntry>, ApiError>> current_of(Transport transport) {
  auto reply = co_await read<CurrentTimer>(std::move(transport), std::string(kTimerPath));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->timer);
}

// With no current timer this gives a default TimerState, not an error. In the last line the first
// star opens the expected and the second the optional.
Task<std::expected<TimerState, ApiError>> state_of(TimerClient client) {
  auto timer = co_await client.current();
  if (!timer) co_return std::unexpected(std::move(timer.error()));
  if (!*timer) co_return TimerState{};
  co_return entry_state(**timer);
}

// Makes two requests: one reads the current timer for its id, the other posts the command with
// that id. If another timer becomes current in between, the command still names the entry that was
// read. With no timer, nothing is posted.
Task<std::expected<TimerState, ApiError>> act_on_current(TimerClient client, TimerCommand command) {
  auto timer = co_await client.current();
  if (!timer) co_return std::unexpected(std::move(timer.error()));
  if (!*timer) co_return std::unexpected(ApiError::network("no running timer to act on"));
  auto sent = client.post(std::string(timer_command_path(command)), json{{"timeEntryId", (*timer)->id}});
  co_return co_await std::move(sent);
}

Task<std::expected<std::vector<TimerEntry>, ApiError>> open_timers(Transport transport) {
  auto reply = co_await read<ActiveTimers>(std::move(transport), "/time-entries/timers");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<TimerEntry> entries;
  entries.reserve(reply->timers.size());
  for (const auto& timer : reply->timers) entries.push_back(timer_entry(timer));
  // Running timers move to the front and both groups keep the order of the reply: paused A,
  // running B, paused C, running D becomes B, D, A, C.
  std::stable_partition(entries.begin(), entries.end(), [](const TimerEntry& entry) { return entry.running; });
  co_return entries;
}

// An empty optional means that the account was read but has no usable name; a failed read is an
// error instead.
Task<std::expected<std::optional<std::string>, ApiError>> name_of(Transport transport, std::string account_id) {
  auto path = ApiPath("/accounts").id(account_id, "account id").build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto account = co_await read<AccountName>(std::move(transport), std::move(*path));
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return chosen_name(std::move(*account));
}

// An empty patch is refused first, before the id is looked at, so it never reaches the service.
Task<std::expected<TimerEntry, ApiError>> patch_entry(Transport transport, std::string id, TimeEntryPatch patch) {
  if (patch.changes_nothing()) co_return std::unexpected(ApiError::refused("Nothing to change."));
  auto path = entry_path(id);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The body is built once, when the factory is made, so a repeated attempt sends the same values.
  const Transport::RequestFactory request = [transport, path = std::move(*path), body = patch.body()] {
    return transport.request(http::Method::patch, path).json(body);
  };
  auto entry = co_await transport.send_json<TimeEntry>(request);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  co_return timer_entry(*entry);
}

// PUT is idempotent by HTTP's rules, so this one may take up to five attempts. The reply's body is
// dropped: a response without an error is enough.
Task<std::expected<void, ApiError>> put_links(Transport transport, std::string id, std::vector<std::string> job_ids) {
  auto path = entry_path(id, "/links");
  if (!path) co_return std::unexpected(std::move(path.error()));
  const Transport::RequestFactory request = [transport, path = std::move(*path), body = job_links_body(job_ids)] {
    return transport.request(http::Method::put, path).json(body);
  };
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::expected<void, ApiError>{};
}

}  // namespace

std::string_view timer_command_path(TimerCommand command) {
  switch (command) {
    case TimerCommand::pause: return "/time-entries/timer/pause";
    case TimerCommand::resume: return "/time-entries/timer/resume";
    case TimerCommand::stop: return "/time-entries/timer/stop";
  }
  // Reached only by a value with no case above; the function still needs a path to return.
  return "/time-entries/timer/stop";
}

// Copies of the transport share one state, so the coroutine's copy sees later token changes and
// stays usable after this client is gone.
Task<std::expected<std::optional<TimeEntry>, ApiError>> TimerClient::current() const { return current_of(transport_); }

Task<std::expected<TimerState, ApiError>> TimerClient::state() const { return state_of(*this); }

Task<std::expected<TimerState, ApiError>> TimerClient::start([[maybe_unused]] std::optional<std::string> job_id) const {
  return post(std::string(kStartPath), json::object());
}

Task<std::expected<TimerEntry, ApiError>> TimerClient::start_with(TimerStartFields fields) const {
  return post_entry(std::string(kStartPath), timer_start_body(fields));
}

Task<std::expected<TimerState, ApiError>> TimerClient::act(TimerCommand command) const {
  return act_on_current(*this, command);
}

// The caller names the entry, so there is no read of the current timer as in act(), and the
// command is one post.
Task<std::expected<TimerEntry, ApiError>> TimerClient::act_on(TimerCommand command, std::string id) const {
  return post_entry(std::string(timer_command_path(command)), json{{"timeEntryId", std::move(id)}});
}

Task<std::expected<std::vector<TimerEntry>, ApiError>> TimerClient::active_timers() const {
  return open_timers(transport_);
}

Task<std::expected<TimerAccess, ApiError>> TimerClient::timer_access() const {
  return read<TimerAccess>(transport_, "/time-entries/timer/access");
}

Task<std::expected<std::optional<std::string>, ApiError>> TimerClient::account_name(std::string account_id) const {
  return name_of(transport_, std::move(account_id));
}

Task<std::expected<TimerEntry, ApiError>> TimerClient::create_manual(ManualEntry entry) const {
  return post_entry("/time-entries", manual_entry_body(entry));
}

Task<std::expected<TimerEntry, ApiError>> TimerClient::update_entry(std::string id, TimeEntryPatch patch) const {
  return patch_entry(transport_, std::move(id), std::move(patch));
}

Task<std::expected<void, ApiError>> TimerClient::set_job_links(std::string id, std::vector<std::string> job_ids) const {
  return put_links(transport_, std::move(id), std::move(job_ids));
}

// Not a coroutine itself: path and body move into the post_once task, which converted() then owns,
// so nothing refers back to this call's locals.
Task<std::expected<TimerState, ApiError>> TimerClient::post(std::string path, json body) const {
  return converted<TimerState>(post_once(transport_, std::move(path), std::move(body)), &entry_state);
}

Task<std::expected<TimerEntry, ApiError>> TimerClient::post_entry(std::string path, json body) const {
  return converted<TimerEntry>(post_once(transport_, std::move(path), std::move(body)), &timer_entry);
}

}  // namespace tq::api
