/*
 * Serves an in-memory folder store through the GET and POST handlers it registers with a FakeFirm.
 * The handlers and the test-facing methods share one Model and lock its mutex before they touch
 * its state. A create is recorded first, then meets any planned failure, the body checks and the
 * name check, and only then gets an id and is stored. Tests can read back copies of the folders
 * and of the raw create bodies.
 */
#include <tq/testing/fake_folders.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "tq/base/ascii_text.hpp"

namespace tq::testing {
namespace {

Reply text_reply(int status, std::string text) {
  return Reply{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(text)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%XX" escapes decoded; a malformed escape stays as it was.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is. For "%2F" the
    // digits give 2 * 16 + 15 = 47, the code of '/'. A '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// The decoded value of `name` in a query, the first time it appears.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // The name is compared undecoded, and a pair without '=' is passed over. An empty value still
    // counts as found: "accountId=" gives an empty string, not nullopt.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return percent_decoded(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

nlohmann::ordered_json folder_json(const FakeFolder& folder) {
  nlohmann::ordered_json json;
  json["id"] = folder.id;
  json["parentId"] = folder.parent_id ? nlohmann::ordered_json(*folder.parent_id) : nlohmann::ordered_json(nullptr);
  json["name"] = folder.name;
  json["isDefaultClientUpload"] = folder.is_default_client_upload;
  json["sealed"] = folder.sealed;
  return json;
}

}  // namespace

// The handlers hold this through a shared_ptr, so it lives on for requests that arrive after the
// FakeFolders object is gone.
struct FakeFolders::Model {
  struct Failure {
    int status;
    std::string body;
  };

  Reply list(const RecordedRequest& request) const;
  Reply create(const RecordedRequest& request);
  // Under `mutex`: the folder the create describes, or the reply refusing it.
  std::variant<FakeFolder, Reply> folder_to_create(const nlohmann::json& body) const;
  bool name_taken(const FakeFolder& wanted) const;

  mutable std::mutex mutex;
  std::vector<FakeFolder> folders;           // guarded by mutex
  std::vector<std::string> create_bodies;    // guarded by mutex
  std::map<std::size_t, Failure> failures;   // guarded by mutex: by the create's number
  bool race_next = false;                    // guarded by mutex
  bool unique_names = true;                  // guarded by mutex
  std::size_t made = 0;                      // guarded by mutex: folders created, for the ids
};

Reply FakeFolders::Model::list(const RecordedRequest& request) const {
  const auto account_id = query_value(request.query(), "accountId");
  if (!account_id) return text_reply(400, "accountId is required");
  auto listed = nlohmann::ordered_json::array();
  std::lock_guard lock(mutex);
  for (const auto& folder : folders) {
    if (folder.account_id == *account_id) listed.push_back(folder_json(folder));
  }
  nlohmann::ordered_json reply;
  reply["folders"] = std::move(listed);
  return Reply::json(200, reply.dump());
}

std::variant<FakeFolder, Reply> FakeFolders::Model::folder_to_create(const nlohmann::json& body) const {
  const auto name = string_member(body, "name");
  if (!name) return text_reply(400, "name is required");
  // A null or non-string parentId counts as absent, so such a create is treated as top-level. With
  // a parent, the account comes from that parent, and any accountId or accessLevel in the body is
  // ignored.
  if (const auto parent_id = string_member(body, "parentId")) {
    const auto parent = std::find_if(folders.begin(), folders.end(),
                                     [&](const FakeFolder& folder) { return folder.id == *parent_id; });
    if (parent == folders.end()) return text_reply(404, "no folder " + *parent_id);
    return FakeFolder{.account_id = parent->account_id, .parent_id = parent_id, .name = *name};
  }
  const auto account_id = string_member(body, "accountId");
  const auto access_level = string_member(body, "accessLevel");
  if (!account_id || !access_level) return text_reply(400, "accountId and accessLevel are required at the top level");
  return FakeFolder{.account_id = *account_id, .name = *name, .access_level = access_level};
}

bool FakeFolders::Model::name_taken(const FakeFolder& wanted) const {
  return std::any_of(folders.begin(), folders.end(), [&](const FakeFolder& folder) {
    // Names clash only among siblings. Two top-level folders of one account are siblings too,
    // because their empty parent ids compare equal.
    return folder.account_id == wanted.account_id && folder.parent_id == wanted.parent_id &&
           base::equals_ignoring_ascii_case(folder.name, wanted.name);
  });
}

Reply FakeFolders::Model::create(const RecordedRequest& request) {
  // With exceptions turned off, malformed text gives a discarded value, which the is_object check
  // below turns into a 400.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex);
  // Recording comes before every check, so refused creates are counted too and the size is this
  // create's number, starting from 1.
  create_bodies.push_back(request.body);
  if (auto failure = failures.find(create_bodies.size()); failure != failures.end()) {
    return text_reply(failure->second.status, failure->second.body);
  }
  if (!body.is_object()) return text_reply(400, "the body is not a JSON object");
  auto wanted = folder_to_create(body);
  if (auto* refusal = std::get_if<Reply>(&wanted)) return std::move(*refusal);
  auto& folder = std::get<FakeFolder>(wanted);
  if (unique_names && name_taken(folder)) return Reply::json(409, R"({"code":"folder_exists","title":"A folder of that name exists"})");
  folder.id = "f-" + std::to_string(++made);
  folders.push_back(folder);
  // The folder is already stored when the 409 goes out, so the client sees a conflict and a new
  // listing shows the name, as if someone else had won the race. The exchange clears the flag
  // after one use; a create refused earlier leaves it set.
  if (std::exchange(race_next, false)) {
    return Reply::json(409, R"({"code":"folder_exists","title":"A folder of that name exists"})");
  }
  return Reply::json(201, nlohmann::json{{"id", folder.id}}.dump());
}

FakeFolders::FakeFolders(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  const std::string path = api_prefix + "/documents/folders";
  firm.handle("GET", path, [model = model_](const RecordedRequest& request) { return model->list(request); });
  firm.handle("POST", path, [model = model_](const RecordedRequest& request) { return model->create(request); });
}

FakeFolders::~FakeFolders() = default;

// Stores the folder as given: no id is assigned and no name or parent is checked.
void FakeFolders::seed(FakeFolder folder) {
  std::lock_guard lock(model_->mutex);
  model_->folders.push_back(std::move(folder));
}

void FakeFolders::fail_create(std::size_t nth, int status, std::string body) {
  std::lock_guard lock(model_->mutex);
  // A second plan for the same number replaces the first. Creates are counted from 1 over the
  // model's whole life, so nth is not relative to this call.
  model_->failures.insert_or_assign(nth, Model::Failure{status, std::move(body)});
}

void FakeFolders::allow_duplicate_names() {
  std::lock_guard lock(model_->mutex);
  model_->unique_names = false;
}

void FakeFolders::race_next_create() {
  std::lock_guard lock(model_->mutex);
  model_->race_next = true;
}

std::vector<FakeFolder> FakeFolders::folders() const {
  std::lock_guard lock(model_->mutex);
  return model_->folders;
}

std::vector<std::string> FakeFolders::create_requests() const {
  std::lock_guard lock(model_->mutex);
  return model_->create_bodies;
}

}  // namespace tq::testing
