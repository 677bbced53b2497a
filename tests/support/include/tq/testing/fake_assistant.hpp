#pragma once

// A model of the service's assistant, installed on a FakeFirm:
//
//   POST {prefix}/assistant/ask                    {"question", "history"?, "conversationId"?}:
//                                                  the next queued answer, else one that
//                                                  repeats the question; each under a new run id
//   POST {prefix}/assistant/act                    {"args" (an object), "verb", "runId"?,
//                                                  "via"?}: {"message": "Done: <verb>"}
//   POST {prefix}/assistant/conversations/turns    saves a turn into the conversation named, or
//                                                  into a new one titled after the question
//   GET  {prefix}/assistant/conversations?limit=N  the conversations, last active first
//   GET  {prefix}/assistant/conversations/{id}     one conversation with its turns
//
// `prefix` is the path of the Transport's base URL ("" for "https://127.0.0.1:PORT"). The model
// answers as the service would: an unknown conversation 404 with a problem body; a body without
// what the endpoint needs 400; a conversation or run id that is not a hyphenated lower-case
// UUID, or a run id the model never gave, 422. Ids it makes are version 4 UUIDs. Times are the
// model's own clock: "2026-01-01T00:00:00Z" plus one second per save.
//
// Every member may be called from any thread; one lock guards the model and is never held while
// a reply is sent. The handlers keep the model alive after the FakeAssistant is gone; install at
// most one per FakeFirm, until its reset() removes them. What was asked is in the FakeFirm's
// journal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

struct FakeAssistantAnswer {
  std::string answer{};
  // Written into the reply as given: JSON arrays of citations and proposed actions.
  std::string citations_json = "[]";
  std::string proposed_actions_json = "[]";
  std::string model = "fake-model";
};

struct FakeSavedTurn {
  std::string id{};
  std::string question{};
  std::string answer{};
  std::optional<std::string> run_id{};
};

struct FakeSavedConversation {
  std::string id{};
  std::string title{};
  std::string last_activity_at{};
  std::vector<FakeSavedTurn> turns{};
};

class FakeAssistant {
 public:
  FakeAssistant(FakeFirm& firm, std::string api_prefix);
  FakeAssistant(const FakeAssistant&) = delete;
  FakeAssistant& operator=(const FakeAssistant&) = delete;
  ~FakeAssistant();

  // Answers the next question with `answer`; queued answers go out in order.
  void queue_answer(FakeAssistantAnswer answer);
  // The run ids given so far, in order.
  std::vector<std::string> run_ids() const;

  std::optional<FakeSavedConversation> conversation(std::string_view id) const;

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
