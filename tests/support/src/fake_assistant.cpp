/*
 * Plays an assistant service in memory: it answers questions, accepts actions and keeps saved
 * conversations. Asking hands out a run id, and an action that names a run must name one handed
 * out that way. Saving a turn either opens a conversation or extends one, and moves it to the back
 * of the list, which listing then reads from the back. The route handlers and the test-facing
 * methods share one model, whose mutex guards the queue, the runs, the conversations and the
 * clock.
 */
#include <tq/testing/fake_assistant.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <regex>
#include <utility>

#include <nlohmann/json.hpp>

#include "path_segments.hpp"
#include "query_params.hpp"
#include "tq/base/uuid.hpp"

namespace tq::testing {
namespace {

using nlohmann::json;

// Counted in bytes of the question that opens the conversation; later turns leave the title alone.
constexpr std::size_t kTitleLength = 40;

Reply bad_request(std::string_view what) { return Reply::problem(400, "bad_request", what); }

// Malformed JSON and valid JSON that is not an object both give none, so callers may look up keys
// without a type check of their own.
std::optional<json> object_body(const RecordedRequest& request) {
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

bool is_string_at(const json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// The service stores ids in their canonical form only.
bool is_canonical_uuid(const std::string& text) {
  // Static, so the pattern is compiled once. Upper-case digits do not match.
  static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, kUuid);
}

}  // namespace

// The handlers take the mutex themselves. next_time does not, and must be called with it held
// because it advances the clock.
struct FakeAssistant::Model {
  Reply ask(const RecordedRequest& request);
  Reply act(const RecordedRequest& request);
  Reply save(const RecordedRequest& request);
  Reply list(const RecordedRequest& request);
  Reply open(const RecordedRequest& request);

  json turn_json(const FakeSavedTurn& turn) const;
  std::string next_time();

  std::string prefix;
  mutable std::mutex mutex;
  std::deque<FakeAssistantAnswer> answers;
  // Filled by ask and searched by act.
  std::vector<std::string> runs;
  std::vector<FakeSavedConversation> conversations;  // oldest activity first
  std::int64_t clock = 0;
};

// Moves one second per call, so saved turns get rising times without a real clock. Call number
// 3662 sees 3661 seconds and gives 01:01:01. The date is fixed, so after 86400 calls the times
// start again at midnight.
std::string FakeAssistant::Model::next_time() {
  const auto seconds = clock++;
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T%02lld:%02lld:%02lldZ", static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

json FakeAssistant::Model::turn_json(const FakeSavedTurn& turn) const {
  json reply = {{"id", turn.id}, {"question", turn.question}, {"answer", turn.answer}, {"status", "done"},
                {"confirmedActions", json::array()}, {"citations", json::array()}};
  // The run is optional when a turn is saved; without one the key is present as null.
  reply["runId"] = turn.run_id ? json(*turn.run_id) : json(nullptr);
  return reply;
}

Reply FakeAssistant::Model::ask(const RecordedRequest& request) {
  const auto body = object_body(request);
  if (!body || !is_string_at(*body, "question")) return bad_request("question is required");
  // A conversation id is checked for its form alone; whether such a conversation exists is not
  // looked up here.
  if (body->contains("conversationId") &&
      (!(*body)["conversationId"].is_string() || !is_canonical_uuid((*body)["conversationId"].get<std::string>()))) {
    return Reply::problem(422, "invalid_conversation", "conversationId must be a uuid");
  }
  std::lock_guard lock(mutex);
  // The echo is the fallback for an empty queue. A queued answer replaces it whole and is used up.
  FakeAssistantAnswer answer{.answer = "You asked: " + (*body)["question"].get<std::string>()};
  if (!answers.empty()) {
    answer = std::move(answers.front());
    answers.pop_front();
  }
  runs.push_back(base::new_uuid_v4());
  // The body is joined as text because the citations and proposed actions are already JSON and go
  // in unchanged, so the test must queue valid JSON there. The other values pass through dump to
  // be quoted and escaped.
  return Reply::json(200, R"({"runId":)" + json(runs.back()).dump() + R"(,"answer":)" + json(answer.answer).dump() +
                              R"(,"citations":)" + answer.citations_json + R"(,"proposedActions":)" +
                              answer.proposed_actions_json + R"(,"model":)" + json(answer.model).dump() + "}");
}

Reply FakeAssistant::Model::act(const RecordedRequest& request) {
  const auto body = object_body(request);
  if (!body || !is_string_at(*body, "verb") || !body->contains("args") || !(*body)["args"].is_object()) {
    return bad_request("verb and args are required");
  }
  // An action without a run is accepted. The lock is needed only here, where the shared list of
  // runs is read.
  if (body->contains("runId")) {
    std::lock_guard lock(mutex);
    const auto& run = (*body)["runId"];
    if (!run.is_string() || std::find(runs.begin(), runs.end(), run.get<std::string>()) == runs.end()) {
      return Reply::problem(422, "unknown_run", "no such run");
    }
  }
  return Reply::json(200, json{{"message", "Done: " + (*body)["verb"].get<std::string>()}}.dump());
}

Reply FakeAssistant::Model::save(const RecordedRequest& request) {
  const auto body = object_body(request);
  if (!body || !is_string_at(*body, "question") || !is_string_at(*body, "answer")) {
    return bad_request("question and answer are required");
  }
  // Both ids are optional but must be well formed when given. This happens before anything is
  // stored, so a refused request leaves no half-made conversation. A well-formed run id is
  // accepted even if ask did not issue it.
  for (const char* key : {"conversationId", "runId"}) {
    if (body->contains(key) && (!(*body)[key].is_string() || !is_canonical_uuid((*body)[key].get<std::string>()))) {
      return Reply::problem(422, "invalid_id", std::string(key) + " must be a uuid");
    }
  }
  std::lock_guard lock(mutex);
  const auto question = (*body)["question"].get<std::string>();
  auto found = conversations.end();
  if (body->contains("conversationId")) {
    const auto id = (*body)["conversationId"].get<std::string>();
    found = std::find_if(conversations.begin(), conversations.end(), [&](const auto& c) { return c.id == id; });
    // An unknown id is an error and does not start a conversation under that id.
    if (found == conversations.end()) return Reply::problem(404, "not_found", "no such conversation");
  } else {
    conversations.push_back(FakeSavedConversation{.id = base::new_uuid_v4(), .title = question.substr(0, kTitleLength)});
    // Taken after the push, which may move the vector's elements and would spoil an earlier
    // iterator.
    found = std::prev(conversations.end());
  }
  std::optional<std::string> run_id;
  if (body->contains("runId")) run_id = (*body)["runId"].get<std::string>();
  found->turns.push_back(FakeSavedTurn{base::new_uuid_v4(), question, (*body)["answer"].get<std::string>(), run_id});
  found->last_activity_at = next_time();
  // The conversation active last goes to the back.
  std::rotate(found, std::next(found), conversations.end());
  const auto& saved = conversations.back();
  return Reply::json(201, json{{"conversationId", saved.id}, {"title", saved.title}}.dump());
}

Reply FakeAssistant::Model::list(const RecordedRequest& request) {
  const auto limit = query_value(request.query(), "limit");
  std::size_t count = 0;
  if (!limit || std::sscanf(limit->c_str(), "%zu", &count) != 1 || count < 1 || count > 100) {
    return bad_request("limit must be 1..100");
  }
  std::lock_guard lock(mutex);
  json listed = json::array();
  // Walking backwards lists the latest activity first, and the count cuts off the oldest.
  for (auto c = conversations.rbegin(); c != conversations.rend() && listed.size() < count; ++c) {
    listed.push_back(json{{"id", c->id}, {"title", c->title}, {"lastActivityAt", c->last_activity_at},
                          {"accountName", nullptr}});
  }
  return Reply::json(200, json{{"conversations", std::move(listed)}}.dump());
}

Reply FakeAssistant::Model::open(const RecordedRequest& request) {
  const auto segments = decoded_segments_after(request.path(), prefix + "/assistant/conversations/");
  // Exactly one segment, the id, may follow the prefix.
  if (!segments || segments->size() != 1) return Reply::problem(404, "not_found", "no such route");
  std::lock_guard lock(mutex);
  const auto found =
      std::find_if(conversations.begin(), conversations.end(), [&](const auto& c) { return c.id == segments->front(); });
  if (found == conversations.end()) return Reply::problem(404, "not_found", "no such conversation");
  json turns = json::array();
  for (const auto& turn : found->turns) turns.push_back(turn_json(turn));
  return Reply::json(
      200, json{{"id", found->id}, {"title", found->title}, {"accountName", nullptr}, {"turns", std::move(turns)}}.dump());
}

FakeAssistant::FakeAssistant(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  // Kept because open has to strip it from the path again.
  model_->prefix = api_prefix;
  // Binds a member function of the model as a route handler. Each handler holds its own
  // shared_ptr, so the model lives as long as any of them.
  const auto on = [model = model_](auto member) {
    return [model, member](const RecordedRequest& request) { return (model.get()->*member)(request); };
  };
  const auto assistant = api_prefix + "/assistant";
  firm.handle("POST", assistant + "/ask", on(&Model::ask));
  firm.handle("POST", assistant + "/act", on(&Model::act));
  firm.handle("POST", assistant + "/conversations/turns", on(&Model::save));
  firm.handle("GET", assistant + "/conversations", on(&Model::list));
  firm.handle_prefix("GET", assistant + "/conversations/", on(&Model::open));
}

FakeAssistant::~FakeAssistant() = default;

void FakeAssistant::queue_answer(FakeAssistantAnswer answer) {
  std::lock_guard lock(model_->mutex);
  model_->answers.push_back(std::move(answer));
}

std::vector<std::string> FakeAssistant::run_ids() const {
  std::lock_guard lock(model_->mutex);
  return model_->runs;
}

std::optional<FakeSavedConversation> FakeAssistant::conversation(std::string_view id) const {
  std::lock_guard lock(model_->mutex);
  for (const auto& c : model_->conversations) {
    // Returns a copy, so the caller can read it after the lock is released.
    if (c.id == id) return c;
  }
  return std::nullopt;
}

}  // namespace tq::testing
