/*
 * Answers two document routes on a fake firm: a POST that identifies files and a GET that looks
 * for a duplicate. Tests set up the replies through answer_identify and hold, and the request
 * handlers read them from one shared Model under its mutex. An identify request is matched file by
 * file on its key, while a duplicate query is matched on account and hash together. Anything not
 * set up beforehand still gets a normal 200 reply, and malformed requests get a 400 in plain text.
 */
#include <tq/testing/fake_document_checks.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "query_params.hpp"

namespace tq::testing {
namespace {

using nlohmann::ordered_json;

Reply bad_request(std::string text) {
  return Reply{.status = 400, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(text)};
}

bool has_text(const nlohmann::json& object, const char* key) {
  // The contains test has to come first, because operator[] on a const json object must not be
  // given a missing key.
  return object.contains(key) && object[key].is_string();
}

ordered_json candidate_json(const FakeIdentifyCandidate& candidate) {
  // Starting from array() makes an empty list serialise as [] and not as null.
  ordered_json reasons = ordered_json::array();
  for (const auto& reason : candidate.reasons) reasons.push_back({{"kind", reason.kind}, {"label", reason.label}});
  return {{"accountId", candidate.account_id},
          {"name", candidate.name},
          {"confidence", candidate.confidence},
          {"reasons", std::move(reasons)}};
}

ordered_json result_json(const std::string& key, const FakeIdentifyAnswer& answer, bool names_a_client) {
  ordered_json candidates = ordered_json::array();
  for (const auto& candidate : answer.candidates) candidates.push_back(candidate_json(candidate));
  ordered_json result{{"key", key}, {"candidates", std::move(candidates)}};
  // An auto-fill account is offered only when the request did not name an account itself; the
  // candidates are listed either way.
  if (answer.auto_fill_account_id && !names_a_client) result["autoFillAccountId"] = *answer.auto_fill_account_id;
  if (answer.suggested_name) result["suggestedName"] = *answer.suggested_name;
  result["nameStatus"] = answer.name_status;
  return result;
}

}  // namespace

struct FakeDocumentChecks::Model {
  Reply identify(const RecordedRequest& request) const;
  Reply duplicate(const RecordedRequest& request) const;

  mutable std::mutex mutex;
  std::map<std::string, FakeIdentifyAnswer, std::less<>> answers;  // guarded by mutex: by key
  std::vector<FakeStoredDocument> documents;                       // guarded by mutex
};

Reply FakeDocumentChecks::Model::identify(const RecordedRequest& request) const {
  // With exceptions turned off, broken JSON comes back as a discarded value and ends in the same
  // 400 as a missing files array.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("files") || !body["files"].is_array()) {
    return bad_request("files is required");
  }
  ordered_json results = ordered_json::array();
  // Held across the whole loop, so every file in one request is answered from the same set of
  // answers.
  std::lock_guard lock(mutex);
  for (const auto& file : body["files"]) {
    if (!file.is_object() || !has_text(file, "key") || !has_text(file, "fileName") || !has_text(file, "text")) {
      // One bad entry refuses the whole request, and results already gathered for earlier files
      // are dropped.
      return bad_request("each file needs key, fileName and text");
    }
    const auto key = file["key"].get<std::string>();
    const auto found = answers.find(key);
    const auto answer = found == answers.end() ? FakeIdentifyAnswer{.name_status = "unavailable"} : found->second;
    // Only the presence of accountId counts, so an explicit null also suppresses the auto-fill.
    results.push_back(result_json(key, answer, file.contains("accountId")));
  }
  return Reply::json(200, ordered_json{{"results", std::move(results)}}.dump());
}

Reply FakeDocumentChecks::Model::duplicate(const RecordedRequest& request) const {
  const auto account_id = form_query_value(request.query(), "accountId");
  const auto sha256 = form_query_value(request.query(), "sha256");
  if (!account_id || !sha256) return bad_request("accountId and sha256 are required");
  std::lock_guard lock(mutex);
  // Both values must match; if several held documents do, the one held first is reported.
  const auto found = std::find_if(documents.begin(), documents.end(), [&](const FakeStoredDocument& document) {
    return document.account_id == *account_id && document.sha256 == *sha256;
  });
  if (found == documents.end()) return Reply::json(200, R"({"exists":false})");
  const ordered_json reply{{"exists", true},
                           {"name", found->name},
                           {"folderId", found->folder_id},
                           {"folderName", found->folder_name},
                           {"createdAt", found->created_at}};
  return Reply::json(200, reply.dump());
}

// Each handler keeps its own shared_ptr to the model, so a request can still be served after this
// object is destroyed.
FakeDocumentChecks::FakeDocumentChecks(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  firm.handle("POST", api_prefix + "/documents/identify",
              [model = model_](const RecordedRequest& request) { return model->identify(request); });
  firm.handle("GET", api_prefix + "/documents/duplicate",
              [model = model_](const RecordedRequest& request) { return model->duplicate(request); });
}

FakeDocumentChecks::~FakeDocumentChecks() = default;

void FakeDocumentChecks::answer_identify(std::string key, FakeIdentifyAnswer answer) {
  std::lock_guard lock(model_->mutex);
  // A second answer for the same key replaces the first.
  model_->answers.insert_or_assign(std::move(key), std::move(answer));
}

void FakeDocumentChecks::hold(FakeStoredDocument document) {
  std::lock_guard lock(model_->mutex);
  model_->documents.push_back(std::move(document));
}

}  // namespace tq::testing
