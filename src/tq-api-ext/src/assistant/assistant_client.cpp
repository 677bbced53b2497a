/*
 * Sends the assistant's calls and turns the wire replies into the types the host sees. The public
 * methods build a body or pass their arguments on, then return the task of a free coroutine that
 * takes its own Transport and values, so a running call does not depend on the client object or on
 * the caller's arguments. Asking, acting and saving a turn use the single-attempt send; listing
 * and opening conversations are reads and use the retrying one.
 */
#include "tq/api/assistant/assistant_client.hpp"

#include <algorithm>

#include "tq/api/assistant/assistant_bodies.hpp"
#include "tq/api/assistant/assistant_wire.hpp"
#include "tq/base/json_writer.hpp"
#include "tq/base/unicode_text.hpp"
#include "tq/base/uuid.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using nlohmann::json;

constexpr std::uint32_t kMaxConversations = 100;

// A risk that is missing or blank becomes "money", so the host always receives a label; any other
// text is passed on as received, untrimmed. The arguments are flattened to compact JSON text, the
// form that act takes back and parses again.
AssistantProposedActionItem proposed_action(WireProposedAction action) {
  const bool labelled = action.risk && !base::is_blank(*action.risk);
  return AssistantProposedActionItem{
      .id = std::move(action.id),
      .verb = std::move(action.verb),
      .title = std::move(action.title),
      .args_json = base::to_compact_json(action.args),
      .risk = labelled ? std::move(*action.risk) : std::string("money"),
  };
}

// Uses the long client, whose read time-out is meant for calls that may take minutes.
Task<std::expected<AssistantAnswer, ApiError>> ask_once(Transport transport, json body) {
  // The factory keeps the body and hands it over by reference without moving it out, because even
  // a single-attempt send may build the request a second time after a cleared 401.
  const Transport::RequestFactory request = [transport, body = std::move(body)] {
    return transport.request_long(http::Method::post, "/assistant/ask").json(body);
  };
  auto reply = co_await transport.send_json_once<AskResponse>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The members are filled by position; the empty braces hold the place of the proposed actions,
  // which need converting one by one and are added below.
  AssistantAnswer answer{std::move(reply->run_id), std::move(reply->answer), std::move(reply->citations), {},
                         std::move(reply->model)};
  answer.proposed_actions.reserve(reply->proposed_actions.size());
  for (auto& action : reply->proposed_actions) answer.proposed_actions.push_back(proposed_action(std::move(action)));
  co_return answer;
}

Task<std::expected<std::string, ApiError>> act_once(Transport transport, std::string verb, std::string args_json,
                                                    std::string run_id, std::string via) {
  // Parsed before any request is built, so unreadable arguments end the call without reaching the
  // service.
  auto args = action_args(args_json);
  if (!args) co_return std::unexpected(std::move(args.error()));
  const Transport::RequestFactory request = [transport, body = act_body(verb, std::move(*args), run_id, via)] {
    return transport.request(http::Method::post, "/assistant/act").json(body);
  };
  auto reply = co_await transport.send_json_once<ActResponse>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->message);
}

Task<std::expected<std::string, ApiError>> save_once(Transport transport, json body) {
  const Transport::RequestFactory request = [transport, body = std::move(body)] {
    return transport.request(http::Method::post, "/assistant/conversations/turns").json(body);
  };
  // The reply names the conversation the turn was saved in. A caller that passed no conversation
  // id, or one that is not a UUID and so was left out of the body, learns it here.
  auto reply = co_await transport.send_json_once<RecordedTurn>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->conversation_id);
}

Task<std::expected<std::vector<ConversationSummary>, ApiError>> list(Transport transport, std::uint32_t limit) {
  const Transport::RequestFactory request = [transport, limit] {
    // A limit of 0 asks for 1 and a limit of 500 asks for 100; out-of-range values are adjusted,
    // not refused.
    const auto clamped = std::clamp(limit, 1u, kMaxConversations);
    return transport.request(http::Method::get, "/assistant/conversations?limit=" + std::to_string(clamped));
  };
  auto reply = co_await transport.send_json<ConversationList>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->conversations);
}

// The id is written into the path verbatim: as a UUID in one of its four forms it can hold
// nothing that adds a segment, a query or a fragment.
Task<std::expected<Conversation, ApiError>> open(Transport transport, std::string id) {
  // This check must stay ahead of the factory, since the path below adds the id without encoding
  // it. A bad id comes back as a Network error with no request sent.
  if (!base::is_uuid(id)) co_return std::unexpected(ApiError::network("bad conversation id"));
  const Transport::RequestFactory request = [transport, id = std::move(id)] {
    return transport.request(http::Method::get, "/assistant/conversations/" + id);
  };
  co_return co_await transport.send_json<Conversation>(request);
}

}  // namespace

Task<std::expected<AssistantAnswer, ApiError>> AssistantClient::ask(std::string question,
                                                                    std::vector<AssistantHistory> history,
                                                                    std::optional<std::string> conversation_id) const {
  // The body is complete before the task is returned, so the references ask_body takes to these
  // parameters are no longer needed once the coroutine runs.
  return ask_once(transport_, ask_body(question, history, conversation_id));
}

Task<std::expected<std::string, ApiError>> AssistantClient::act(std::string verb, std::string args_json,
                                                                std::string run_id, std::string via) const {
  return act_once(transport_, std::move(verb), std::move(args_json), std::move(run_id), std::move(via));
}

Task<std::expected<std::string, ApiError>> AssistantClient::record_turn(std::optional<std::string> conversation_id,
                                                                        std::string question, std::string answer,
                                                                        std::string run_id) const {
  // Both texts are clipped while the body is built, so an overlong question or answer is saved
  // shortened and does not fail the call.
  return save_once(transport_, record_turn_body(conversation_id, question, answer, run_id));
}

Task<std::expected<std::vector<ConversationSummary>, ApiError>> AssistantClient::conversations(
    std::uint32_t limit) const {
  return list(transport_, limit);
}

Task<std::expected<Conversation, ApiError>> AssistantClient::conversation(std::string id) const {
  return open(transport_, std::move(id));
}

}  // namespace tq::api
