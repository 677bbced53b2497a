/*
 * Plays the upload side of a document service: it opens sessions, takes the file post at a
 * quarantine address, and reports how the scan went. A session is opened by POST, receives its
 * file through the streaming quarantine route, is moved on by the complete call, and usually
 * settles during a later status read. Settling applies the outcome the test configured, unless a
 * version session has lost its revision. All state sits in one Model shared by the route handlers
 * and the public setters, guarded by one mutex that is released before a test's callback runs.
 */
#include <tq/testing/fake_documents.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "quarantine_check.hpp"

namespace tq::testing {
namespace {

// The trailing slash matters: the session id is whatever follows this prefix in the path.
constexpr std::string_view kQuarantinePath = "/quarantine/";
constexpr std::string_view kScanning = "scanning";
constexpr std::string_view kAwaitingUpload = "awaiting_upload";

Reply text_reply(int status, std::string text) {
  return Reply{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(text)};
}

// Reads an optional field leniently: a missing key, a null or a value of the wrong type all give
// nullopt. For numbers only non-negative integers count, so 5 is read, while -5 and 5.0 are
// treated as absent.
template <class T>
std::optional<T> member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return std::nullopt;
  } else {
    if (!found->is_number_unsigned()) return std::nullopt;
  }
  return found->get<T>();
}

// "up-7" -> "doc-7".
std::string document_id_for(std::string_view upload_id) {
  // Without a dash, find gives npos, and npos + 1 wraps to 0, so the whole id is kept: "abc"
  // becomes "doc-abc".
  return "doc-" + std::string(upload_id.substr(upload_id.find('-') + 1));
}

// Overwrites status, failure detail and document id together, so nothing from an earlier outcome
// lingers.
void apply(UploadSession& session, const ScanOutcome& outcome) {
  session.status = outcome.status;
  session.failure_detail = outcome.failure_detail;
  // An explicit with_document_id wins; otherwise only "promoted" yields a document. A test can
  // thus have a promoted session without an id, or another status with one.
  const bool with_document = outcome.with_document_id.value_or(outcome.status == "promoted");
  session.document_id = with_document ? std::optional(document_id_for(session.upload_id)) : std::nullopt;
}

// A version lands only on the revision its session was opened at: one someone else replaced
// meanwhile, or trashed, settles the session as the service does, and the document keeps
// what it holds.
void settle(UploadSession& session, const ScanOutcome& outcome, bool version_lost) {
  // Only a promotion is turned into a conflict; any other configured outcome stands even when the
  // revision was lost.
  if (version_lost && outcome.status == "promoted") {
    return apply(session, {.status = "rejected_conflict",
                           .failure_detail = "the document changed since this version was opened"});
  }
  apply(session, outcome);
}

// Optional values are left out of the body when unset and are not sent as null.
std::string status_body(const UploadSession& session) {
  nlohmann::ordered_json body;
  body["uploadId"] = session.upload_id;
  body["status"] = session.status;
  if (session.failure_detail) body["failureDetail"] = *session.failure_detail;
  if (session.document_id) body["documentId"] = *session.document_id;
  return body.dump();
}

}  // namespace

// The mutex is not recursive, so callbacks are copied while it is held and called after it is
// released. That lets a hook or check call back into FakeDocuments without deadlocking; keep to
// this when adding another callback.
struct FakeDocuments::Model {
  struct Entry {
    UploadSession session;
    std::map<std::string, std::string> fields;  // presigned, in ascending order
    // Counts the status reads this session has answered with "scanning"; compared with
    // scanning_reads to decide when it settles.
    std::size_t scanning_answers = 0;
  };
  // One planned failure, used up by one quarantine post. When hang_up is set, status and body are
  // ignored.
  struct Failure {
    int status;
    std::string body;
    bool hang_up = false;
  };

  Model(std::string base_url, std::string api_prefix) : base_url(std::move(base_url)), prefix(std::move(api_prefix)) {}

  Reply open_session(const RecordedRequest& request, std::optional<std::string> version_of);
  Reply route_documents_post(const RecordedRequest& request);
  Reply other_post(const RecordedRequest& request);
  Reply complete(const std::string& upload_id);
  Reply read_status(const RecordedRequest& request);
  // Whether the document a content-version session was opened for has left the revision it
  // was opened at; asked outside `mutex`, before the session may land.
  bool version_lost(std::string_view upload_id);
  Reply post_to_quarantine(const RecordedRequest& head, const FakeFirm::BodyPieces& body);

  // Under `mutex`: the session, or the reply for one that cannot be served.
  std::variant<Entry*, Reply> find(std::string_view upload_id);

  const std::string base_url;
  const std::string prefix;

  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> presigned_fields{  // guarded by mutex
      {"key", "quarantine/object"},
      {"policy", "eyJjb25kaXRpb25zIjpbXX0="},
      {"x-amz-signature", "5f1c0ffee"},
      {"Content-Type", "application/pdf"}};
  ScanOutcome outcome;                                // guarded by mutex
  // nullopt means that reads alone never settle a session.
  std::optional<std::size_t> scanning_reads = 0;      // guarded by mutex
  bool settle_on_complete = false;                    // guarded by mutex
  bool keep_file_bytes = false;                       // guarded by mutex
  std::deque<Failure> failures;                       // guarded by mutex
  FileBytesHook hook;                                 // guarded by mutex
  // Ids stay here even after forget, because the next id is derived from the size and must not
  // repeat.
  std::vector<std::string> order;                     // guarded by mutex: ids in creation order
  std::map<std::string, Entry, std::less<>> entries;  // guarded by mutex
  std::vector<QuarantineReceipt> receipts;            // guarded by mutex
  std::set<std::string, std::less<>> deleted_folders;  // guarded by mutex
  VersionCheck version_check;                          // guarded by mutex
  PromotedHook promoted_hook;                          // guarded by mutex
  FakeFirm::Handler other_posts;                       // guarded by mutex
};

namespace {

// The hook's call for a session that has just settled "promoted", made once the lock is gone.
std::function<void()> promotion_of(const UploadSession& session, const std::string& before,
                                   const FakeDocuments::PromotedHook& hook) {
  // Comparing with the status before the call makes the hook fire on the change only, so further
  // reads of a promoted session do not repeat it.
  if (!hook || before == "promoted" || session.status != "promoted") return {};
  // Captures copies, since the session may be changed or erased once the mutex is released.
  return [hook, session] { hook(session); };
}

}  // namespace

std::variant<FakeDocuments::Model::Entry*, Reply> FakeDocuments::Model::find(std::string_view upload_id) {
  // The returned pointer is good only while the caller keeps holding the mutex, because forget can
  // erase the entry. An unknown or forgotten id gives 404, one marked gone gives 410.
  const auto found = entries.find(upload_id);
  if (found == entries.end()) return text_reply(404, "no upload session " + std::string(upload_id));
  if (found->second.session.gone) return text_reply(410, "upload session " + std::string(upload_id) + " is gone");
  return &found->second;
}

Reply FakeDocuments::Model::open_session(const RecordedRequest& request, std::optional<std::string> version_of) {
  const auto json = nlohmann::json::parse(request.body, nullptr, false);
  // Parsing does not throw; broken JSON yields a discarded value, which is not an object either
  // and so gets the same 400.
  if (!json.is_object()) return text_reply(400, "the body is not a JSON object");

  if (version_of) {
    VersionCheck check;
    {
      std::lock_guard lock(mutex);
      check = version_check;
    }
    if (check) {
      // A refusal goes out before anything is recorded, so a refused version leaves no session and
      // uses up no id.
      if (auto refusal = check(*version_of, request.header("If-Match"))) return std::move(*refusal);
    }
  }

  std::lock_guard lock(mutex);
  UploadSession session;
  session.folder_id = member<std::string>(json, "folderId");
  // Also decided before an id is taken. A session without a folderId skips this test.
  if (session.folder_id && deleted_folders.contains(*session.folder_id)) {
    return text_reply(404, "no folder " + *session.folder_id);
  }
  // Numbered from 1 by sessions opened so far: with two ids in order, the next is "up-3".
  session.upload_id = "up-" + std::to_string(order.size() + 1);
  session.request_body = request.body;
  session.file_name = member<std::string>(json, "fileName");
  session.declared_size = member<std::uint64_t>(json, "declaredSize");
  session.channel = member<std::string>(json, "channel");
  // Serialised again from the parsed value, so keys come out sorted: {"b":1,"a":2} is stored as
  // {"a":2,"b":1}. The exact text sent remains in request_body.
  if (json.contains("settings")) session.settings = json["settings"].dump();
  session.expected_account_id = member<std::string>(json, "expectedAccountId");
  session.version_of = std::move(version_of);
  // Kept so that version_lost can ask later about the same revision.
  if (session.version_of) session.if_match = request.header("If-Match");

  nlohmann::ordered_json reply;
  reply["uploadId"] = session.upload_id;
  reply["expiresAt"] = "2030-01-01T00:00:00Z";
  reply["quarantine"]["url"] = base_url + std::string(kQuarantinePath) + session.upload_id;
  reply["quarantine"]["fields"] = nlohmann::ordered_json::object();
  // The ordered JSON type keeps the fields in their configured order in the reply.
  for (const auto& [name, value] : presigned_fields) reply["quarantine"]["fields"][name] = value;

  // The session keeps its own copy of the fields it was given, so a later set_presigned_fields
  // affects only sessions opened afterwards.
  Entry entry{.session = session, .fields = {presigned_fields.begin(), presigned_fields.end()}};
  order.push_back(session.upload_id);
  entries.emplace(session.upload_id, std::move(entry));
  return Reply::json(200, reply.dump());
}

// "uploads/<id>/complete" or "<docId>/content-versions" after "{prefix}/documents/".
Reply FakeDocuments::Model::route_documents_post(const RecordedRequest& request) {
  const std::string documents = prefix + "/documents/";
  const std::string_view rest = request.path().substr(documents.size());
  const auto slash = rest.find('/');
  // A single segment such as "archive", or an empty first one, fits neither known route.
  if (slash == std::string_view::npos || slash == 0) return other_post(request);
  const std::string_view first = rest.substr(0, slash);
  const std::string_view after = rest.substr(slash + 1);
  if (after == "content-versions") return open_session(request, std::string(first));
  if (first == "uploads" && after.ends_with("/complete")) {
    // For "uploads/up-3/complete", after is "up-3/complete", and cutting the suffix leaves "up-3".
    return complete(std::string(after.substr(0, after.size() - std::string_view("/complete").size())));
  }
  return other_post(request);
}

Reply FakeDocuments::Model::other_post(const RecordedRequest& request) {
  FakeFirm::Handler handler;
  {
    // Copied under the lock and called outside it, so the handler may use the public methods.
    std::lock_guard lock(mutex);
    handler = other_posts;
  }
  if (!handler) return text_reply(404, "no such documents route");
  return handler(request);
}

// Repeats the version check with the If-Match value from the session's opening; a refusal now
// means the document has moved on. Gives false for an unknown session, one that is not a version,
// or when no check is set.
bool FakeDocuments::Model::version_lost(std::string_view upload_id) {
  std::string document;
  std::optional<std::string> if_match;
  VersionCheck check;
  {
    std::lock_guard lock(mutex);
    const auto found = entries.find(upload_id);
    if (found == entries.end() || !found->second.session.version_of || !version_check) return false;
    document = *found->second.session.version_of;
    if_match = found->second.session.if_match;
    check = version_check;
  }
  return check(document, if_match ? std::optional<std::string_view>(*if_match) : std::nullopt).has_value();
}

Reply FakeDocuments::Model::complete(const std::string& upload_id) {
  std::function<void()> promoted;
  Reply reply;
  // Must come before the lock below, as version_lost takes the same mutex and runs the test's
  // check.
  const bool lost = version_lost(upload_id);
  {
    std::lock_guard lock(mutex);
    auto found = find(upload_id);
    if (auto* refusal = std::get_if<Reply>(&found)) return std::move(*refusal);
    auto& entry = *std::get<Entry*>(found);
    auto& session = entry.session;
    const auto before = session.status;
    // Counts every call that finds a live session, including repeats that change nothing.
    ++session.completions;
    // Completing moves a session on only if its file has arrived. Otherwise the call still replies
    // 200 and reports the unchanged status, so repeated calls are harmless to a session already
    // scanning or settled.
    if (session.status == kAwaitingUpload && session.receipt) {
      if (settle_on_complete) {
        settle(session, outcome, lost);
      } else {
        session.status = kScanning;
      }
    }
    promoted = promotion_of(session, before, promoted_hook);
    // The body is built before the hook runs, so changes the hook makes do not show in this reply.
    reply = Reply::json(200, status_body(session));
  }
  if (promoted) promoted();
  return reply;
}

Reply FakeDocuments::Model::read_status(const RecordedRequest& request) {
  const std::string uploads = prefix + "/documents/uploads/";
  const std::string_view upload_id = request.path().substr(uploads.size());
  std::function<void()> promoted;
  Reply reply;
  // Taken before the lock for the same reason as in complete.
  const bool lost = version_lost(upload_id);
  {
    std::lock_guard lock(mutex);
    auto found = find(upload_id);
    if (auto* refusal = std::get_if<Reply>(&found)) return std::move(*refusal);
    auto& entry = *std::get<Entry*>(found);
    auto& session = entry.session;
    const auto before = session.status;
    ++session.status_reads;
    if (session.status == kScanning) {
      // With scanning_reads at 2, the first two reads answer "scanning" and raise the count to 2;
      // the third settles and reports the outcome. With 0 the first read already settles.
      if (scanning_reads && entry.scanning_answers >= *scanning_reads) {
        // The outcome is looked up at this moment, so a settle_as made after the session was
        // opened still counts.
        settle(session, outcome, lost);
      } else {
        ++entry.scanning_answers;
      }
    }
    promoted = promotion_of(session, before, promoted_hook);
    reply = Reply::json(200, status_body(session));
  }
  if (promoted) promoted();
  return reply;
}

Reply FakeDocuments::Model::post_to_quarantine(const RecordedRequest& head, const FakeFirm::BodyPieces& body) {
  const std::string upload_id(head.path().substr(kQuarantinePath.size()));
  std::map<std::string, std::string> fields;
  std::optional<Failure> failure;
  FileBytesHook on_bytes;
  bool keep_bytes = false;
  {
    // Everything the transfer needs is copied out here, because the body is streamed without the
    // mutex and other requests can be served meanwhile.
    std::lock_guard lock(mutex);
    auto found = find(upload_id);
    if (auto* reply = std::get_if<Reply>(&found)) return std::move(*reply);
    fields = std::get<Entry*>(found)->fields;
    on_bytes = hook;
    keep_bytes = keep_file_bytes;
    if (!failures.empty()) {
      // Taken before the body is read, so a post that later breaks off or lacks a boundary has
      // still used up its planned failure. A post to an unknown or gone session returns earlier
      // and uses none.
      failure = std::move(failures.front());
      failures.pop_front();
    }
  }
  const auto boundary = FormDataReader::boundary_of(head.header("Content-Type").value_or(""));
  if (!boundary) return text_reply(400, "the post is not multipart/form-data with a boundary");

  QuarantineCheck check(upload_id, *boundary, std::move(fields),
                        [&](std::uint64_t received) {
                          if (on_bytes) on_bytes(upload_id, received);
                        },
                        keep_bytes);
  // The body is fed to the check piece by piece as it arrives, which also drives the on_file_bytes
  // hook.
  if (!body([&](std::string_view piece) { check.feed(piece); })) {
    return text_reply(400, "the body broke off");
  }
  // Planned failures are sent only after the whole body has been read, and they take precedence
  // over the check's own result. No receipt is recorded for them.
  if (failure && failure->hang_up) return Reply{.hang_up = true};
  if (failure) return text_reply(failure->status, std::move(failure->body));
  auto [receipt, refusal] = check.finish();
  if (!receipt) return text_reply(400, std::move(refusal));

  std::lock_guard lock(mutex);
  // Looked up again, since the session may have been forgotten or marked gone while the body
  // streamed; a pointer from the first lookup could dangle.
  auto found = find(upload_id);
  if (auto* reply = std::get_if<Reply>(&found)) return std::move(*reply);
  // Copy first, then move into the list. A repeated post replaces the session's receipt, while
  // receipts keeps both. The status is left alone; complete is what acts on the receipt.
  std::get<Entry*>(found)->session.receipt = *receipt;
  receipts.push_back(std::move(*receipt));
  return Reply{.status = 204};
}

FakeDocuments::FakeDocuments(FakeFirm& firm, std::string api_prefix)
    : model_(std::make_shared<Model>(firm.base_url(), std::move(api_prefix))) {
  // Read from the model because api_prefix has been moved from by now.
  const auto& prefix = model_->prefix;
  // The handlers share ownership of the model, so it stays alive for as long as any of them does.
  firm.handle("POST", prefix + "/documents/uploads",
              [model = model_](const RecordedRequest& request) { return model->open_session(request, std::nullopt); });
  firm.handle_prefix("POST", prefix + "/documents/",
                     [model = model_](const RecordedRequest& request) { return model->route_documents_post(request); });
  firm.handle_prefix("GET", prefix + "/documents/uploads/",
                     [model = model_](const RecordedRequest& request) { return model->read_status(request); });
  firm.handle_streaming_prefix(
      "POST", std::string(kQuarantinePath),
      [model = model_](const RecordedRequest& head, const FakeFirm::BodyPieces& body) {
        return model->post_to_quarantine(head, body);
      });
}

FakeDocuments::~FakeDocuments() = default;

// Builds the address without checking that the session exists. No lock is needed, as base_url is
// const.
std::string FakeDocuments::quarantine_url(std::string_view upload_id) const {
  return model_->base_url + std::string(kQuarantinePath) + std::string(upload_id);
}

void FakeDocuments::set_presigned_fields(std::vector<std::pair<std::string, std::string>> fields) {
  std::lock_guard lock(model_->mutex);
  model_->presigned_fields = std::move(fields);
}

// One outcome serves all sessions and is not used up; those already settled keep what they have.
void FakeDocuments::settle_as(ScanOutcome outcome) {
  std::lock_guard lock(model_->mutex);
  model_->outcome = std::move(outcome);
}

void FakeDocuments::scanning_reads(std::optional<std::size_t> reads) {
  std::lock_guard lock(model_->mutex);
  model_->scanning_reads = reads;
}

void FakeDocuments::settle_on_complete(bool at_once) {
  std::lock_guard lock(model_->mutex);
  model_->settle_on_complete = at_once;
}

// Failures are queued behind those already planned: two posts failing with 503 followed by one
// hang-up cover the next three posts in that order.
void FakeDocuments::fail_quarantine(int status, std::size_t posts, std::string body) {
  std::lock_guard lock(model_->mutex);
  for (std::size_t i = 0; i < posts; ++i) model_->failures.push_back({status, body});
}

void FakeDocuments::hang_up_on_quarantine(std::size_t posts) {
  std::lock_guard lock(model_->mutex);
  for (std::size_t i = 0; i < posts; ++i) model_->failures.push_back({.status = 0, .body = {}, .hang_up = true});
}

void FakeDocuments::on_file_bytes(FileBytesHook hook) {
  std::lock_guard lock(model_->mutex);
  model_->hook = std::move(hook);
}

// Takes effect for posts that start afterwards, as each reads the flag once at its beginning.
void FakeDocuments::keep_file_bytes() {
  std::lock_guard lock(model_->mutex);
  model_->keep_file_bytes = true;
}

void FakeDocuments::check_versions(VersionCheck check) {
  std::lock_guard lock(model_->mutex);
  model_->version_check = std::move(check);
}

void FakeDocuments::on_promoted(PromotedHook hook) {
  std::lock_guard lock(model_->mutex);
  model_->promoted_hook = std::move(hook);
}

void FakeDocuments::route_other_posts(FakeFirm::Handler handler) {
  std::lock_guard lock(model_->mutex);
  model_->other_posts = std::move(handler);
}

// Forces a state directly: no version check is made and the promoted hook is not called. An
// unknown id is ignored.
void FakeDocuments::set_state(std::string_view upload_id, ScanOutcome outcome) {
  std::lock_guard lock(model_->mutex);
  if (auto found = model_->entries.find(upload_id); found != model_->entries.end()) {
    apply(found->second.session, outcome);
  }
}

// The entry stays, so sessions() still lists it, but requests for it now get 410.
void FakeDocuments::mark_gone(std::string_view upload_id) {
  std::lock_guard lock(model_->mutex);
  if (auto found = model_->entries.find(upload_id); found != model_->entries.end()) found->second.session.gone = true;
}

void FakeDocuments::delete_folder(std::string folder_id) {
  std::lock_guard lock(model_->mutex);
  model_->deleted_folders.insert(std::move(folder_id));
}

// Later requests get 404, as if the session had never been opened. Its receipts stay in the list.
void FakeDocuments::forget(std::string_view upload_id) {
  std::lock_guard lock(model_->mutex);
  if (auto found = model_->entries.find(upload_id); found != model_->entries.end()) model_->entries.erase(found);
}

std::vector<UploadSession> FakeDocuments::sessions() const {
  std::lock_guard lock(model_->mutex);
  std::vector<UploadSession> sessions;
  // Walks order and not the map, since the map sorts by text and would put "up-10" before "up-2".
  // Forgotten ids are skipped.
  for (const auto& id : model_->order) {
    if (auto found = model_->entries.find(id); found != model_->entries.end()) sessions.push_back(found->second.session);
  }
  return sessions;
}

std::optional<UploadSession> FakeDocuments::session(std::string_view upload_id) const {
  std::lock_guard lock(model_->mutex);
  const auto found = model_->entries.find(upload_id);
  if (found == model_->entries.end()) return std::nullopt;
  return found->second.session;
}

// Returns a copy in the order the posts were accepted, across all sessions.
std::vector<QuarantineReceipt> FakeDocuments::receipts() const {
  std::lock_guard lock(model_->mutex);
  return model_->receipts;
}

}  // namespace tq::testing
