// The fake Drive's answers to the edits of the documents and folders paths, its content
// downloads and the heartbeat. Ids are compared as sent in the path (tests use plain ids).

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_drive_shared.hpp"
#include "query_params.hpp"
#include "tq/base/ascii_text.hpp"

namespace tq::testing {
namespace {

// As the target of a move this stands for the top of the item's own client; move() turns it into
// an absent parent.
constexpr std::string_view kClientTopLevel = "00000000-0000-0000-0000-000000000000";

Reply refusal(int status, std::string text) { return Reply{.status = status, .body = std::move(text)}; }

// The one segment after `base`, followed by exactly `suffix`; none for any other shape.
std::optional<std::string> id_in(std::string_view path, std::string_view base, std::string_view suffix = {}) {
  if (!path.starts_with(base) || !path.ends_with(suffix)) return std::nullopt;
  // Base and suffix may overlap on a short path: "/documents/move" starts with "/documents/" and
  // ends with "/move", yet its 15 characters are fewer than 11 + 5. Without this check the length
  // computed below would wrap around.
  if (path.size() < base.size() + suffix.size()) return std::nullopt;
  const auto id = path.substr(base.size(), path.size() - base.size() - suffix.size());
  // A slash inside the id means a deeper path. With the base "/documents/", the path
  // "/documents/folders/f1" leaves "folders/f1" and is turned away, so a folder's path is not
  // taken for a document's.
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> string_member(std::string_view body, const char* key) {
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object. Bad
  // JSON, a missing member and a member of another type therefore all come back as none, and the
  // caller answers them alike.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto found = json.find(key);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The item the edit is about, or the reply for one the service would not edit.
std::variant<FakeDriveItem, Reply> editable(const DriveModel& model, const std::optional<std::string>& id,
                                            bool folder) {
  // Accepts an absent id so that callers can pass on what id_in() gave them; once an item comes
  // back, they may dereference the id. It reads the model, so the caller holds the mutex. An item
  // of the wrong kind counts as missing, and that is decided before the read-only check.
  if (!id) return refusal(404, "no such route");
  auto item = model.item(*id);
  if (!item || item->is_folder != folder) return refusal(404, "no such " + std::string(folder ? "folder" : "document"));
  if (item->read_only) return refusal(403, "the item is read-only");
  return std::move(*item);
}

// "bytes=a-b" or "bytes=a-" within `size`; none when the header asks for something else.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(std::string_view header, std::size_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::size_t first = 0;
  // An open end means the last byte. With 10 bytes, "bytes=3-" gives 3 to 9 and "bytes=3-50" is
  // cut to the same. "bytes=-5" has no first number, so it yields none.
  std::size_t last = size == 0 ? 0 : size - 1;
  const auto from = header.substr(0, dash);
  const auto to = header.substr(dash + 1);
  if (std::from_chars(from.data(), from.data() + from.size(), first).ec != std::errc()) return std::nullopt;
  if (!to.empty() && std::from_chars(to.data(), to.data() + to.size(), last).ec != std::errc()) return std::nullopt;
  // With empty content every first position is past the end, so no range fits.
  if (first >= size || last < first) return std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

}  // namespace

Reply FakeDrive::Shared::rename(const RecordedRequest& request, bool folder) {
  const auto id = id_in(request.path(), prefix + (folder ? "/documents/folders/" : "/documents/"));
  const auto name = string_member(request.body, "name");
  // The body is judged before the item is looked up, so an empty name gets 400 even when the id is
  // unknown.
  if (!name || name->empty()) return refusal(400, "name is required");
  std::lock_guard lock(mutex);
  auto item = editable(model, id, folder);
  if (auto* reply = std::get_if<Reply>(&item)) return std::move(*reply);
  model.rename_item(*id, *name);
  nlohmann::ordered_json answer{{"id", *id}};
  if (!folder) answer["name"] = *name;
  return Reply::json(200, answer.dump());
}

Reply FakeDrive::Shared::move(const RecordedRequest& request, bool folder) {
  const auto id = id_in(request.path(), prefix + (folder ? "/documents/folders/" : "/documents/"), "/move");
  const auto target = string_member(request.body, folder ? "parentId" : "folderId");
  if (!target) return refusal(400, folder ? "parentId is required" : "folderId is required");
  std::lock_guard lock(mutex);
  auto item = editable(model, id, folder);
  if (auto* reply = std::get_if<Reply>(&item)) return std::move(*reply);
  std::optional<std::string> parent;
  // A real folder must exist and belong to the same client as the item. The top level skips both
  // checks, but it is open to folders alone.
  if (*target != kClientTopLevel) {
    const auto parent_item = model.item(*target);
    if (!parent_item || !parent_item->is_folder) return refusal(404, "no such folder " + *target);
    if (parent_item->account_id != std::get<FakeDriveItem>(item).account_id) {
      return refusal(400, "items stay within their client");
    }
    parent = *target;
  } else if (!folder) {
    return refusal(400, "a document belongs in a folder");
  }
  // The model still has to refuse a folder moved into itself or below itself. It checks before
  // changing anything, so the item stays where it was when this becomes a 400.
  try {
    model.move_item(*id, std::move(parent));
  } catch (const std::invalid_argument& refused) {
    return refusal(400, refused.what());
  }
  return Reply::json(200, nlohmann::json{{"id", *id}}.dump());
}

Reply FakeDrive::Shared::remove(const RecordedRequest& request, bool folder) {
  const auto id = id_in(request.path(), prefix + (folder ? "/documents/folders/" : "/documents/"));
  std::lock_guard lock(mutex);
  auto item = editable(model, id, folder);
  if (auto* reply = std::get_if<Reply>(&item)) return std::move(*reply);
  // Trashing a folder takes everything below it out of the model as well. content() asks the model
  // first, so bytes still kept for a document below it are not served while its id is gone.
  model.trash_item(*id);
  contents.erase(*id);
  return Reply{.status = 204};
}

Reply FakeDrive::Shared::create_folder(const RecordedRequest& request) {
  const auto name = string_member(request.body, "name");
  const auto parent_id = string_member(request.body, "parentId");
  const auto account_id = string_member(request.body, "accountId");
  if (!name || name->empty() || (!parent_id && !account_id)) return refusal(400, "name and a parent are required");
  std::lock_guard lock(mutex);
  FakeDriveItem folder{.parent_id = parent_id, .is_folder = true, .name = *name};
  // parentId wins when both ids are sent: the client is then taken from the parent folder and
  // accountId is ignored. accountId alone makes a folder at the top of that client.
  if (parent_id) {
    const auto parent = model.item(*parent_id);
    if (!parent || !parent->is_folder) return refusal(404, "no such folder " + *parent_id);
    folder.account_id = parent->account_id;
  } else {
    const auto& clients = model.clients();
    if (std::ranges::none_of(clients, [&](const FakeDriveClient& c) { return c.id == *account_id; })) {
      return refusal(404, "no such client " + *account_id);
    }
    folder.account_id = *account_id;
  }
  for (const auto& sibling : model.items_of(folder.account_id)) {
    // Two absent parents compare equal, so top-level names are checked against each other too.
    // "Reports" and "REPORTS" clash, while the same name under another parent is fine.
    if (sibling.parent_id == folder.parent_id && base::equals_ignoring_ascii_case(sibling.name, *name)) {
      return refusal(409, "a folder of that name exists");
    }
  }
  // The counter moves on after all the refusals above, so a refused request uses up no number. The
  // first folder made is "folder-1".
  folder.id = "folder-" + std::to_string(++folders_made);
  model.add_item(folder);
  return Reply::json(200, nlohmann::json{{"id", folder.id}}.dump());
}

Reply FakeDrive::Shared::list_folders(const RecordedRequest& request) {
  const auto account_id = query_value(request.query(), "accountId");
  if (!account_id) return refusal(400, "accountId is required");
  std::lock_guard lock(mutex);
  auto folders = nlohmann::json::array();
  // An unknown client has no items and gets an empty list with 200, not an error. Parents come
  // before the folders inside them, because the model lists its tree from the top down.
  for (const auto& item : model.items_of(*account_id)) {
    if (!item.is_folder) continue;
    nlohmann::json folder{{"id", item.id}, {"name", item.name}};
    // A top-level folder carries an explicit null parentId, so the member is present for every
    // folder listed.
    folder["parentId"] = item.parent_id ? nlohmann::json(*item.parent_id) : nlohmann::json(nullptr);
    folders.push_back(std::move(folder));
  }
  return Reply::json(200, nlohmann::json{{"folders", std::move(folders)}}.dump());
}

Reply FakeDrive::Shared::content(const RecordedRequest& request) {
  const auto id = id_in(request.path(), prefix + "/documents/", "/content");
  if (!id) return refusal(404, "no such route");
  std::lock_guard lock(mutex);
  const auto item = model.item(*id);
  const auto bytes = contents.find(*id);
  const auto zeros = zero_contents.find(*id);
  if (!item || item->is_folder || (bytes == contents.end() && zeros == zero_contents.end())) {
    return refusal(404, "no such document");
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/octet-stream"},
                                                           {"Accept-Ranges", "bytes"}};
  if (item->sha256) headers.emplace_back("X-Content-SHA256", *item->sha256);
  // Zero content takes precedence when both maps know the id. The bytes are made by length when
  // asked for, so a large document needs no body of that size here.
  if (zeros != zero_contents.end()) {
    return Reply{.status = 200,
                 .headers = std::move(headers),
                 .generate = [](std::size_t, std::size_t length) { return std::string(length, '\0'); },
                 .generated_size = zeros->second};
  }
  // No zero content was found if control gets here, and the check above then guarantees that bytes
  // points at an entry.
  const auto range_header = request.header("Range");
  if (!range_header) return Reply{.status = 200, .headers = std::move(headers), .body = bytes->second};
  const auto range = byte_range(*range_header, bytes->second.size());
  // byte_range() gives none for a header it cannot read as well as for a range past the end, so
  // both are answered with 416.
  if (!range) return refusal(416, "range not satisfiable");
  const auto [first, last] = *range;
  headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(bytes->second.size()));
  // Both ends are inclusive, hence the + 1: 2 to 4 of 10 bytes is sent as "bytes 2-4/10" with a
  // body of 3 bytes.
  return Reply{.status = 206, .headers = std::move(headers), .body = bytes->second.substr(first, last - first + 1)};
}

Reply FakeDrive::Shared::heartbeat(const RecordedRequest& request) {
  // The device id only has to be a single non-empty segment; it is not looked up. The configured
  // reply is copied while the lock is held.
  if (!id_in(request.path(), prefix + "/desktop/devices/", "/heartbeat")) return refusal(404, "no such route");
  std::lock_guard lock(mutex);
  return heartbeat_reply;
}

Reply FakeDrive::Shared::document_post(const RecordedRequest& request) {
  if (request.path().ends_with("/move")) return move(request, false);
  return refusal(404, "no such documents route");
}

// None means the save may go on; otherwise the reply says why not. A missing document is reported
// as 404 before the version is compared.
std::optional<Reply> FakeDrive::Shared::check_version(std::string_view document_id,
                                                      std::optional<std::string_view> if_match) {
  std::lock_guard lock(mutex);
  const auto item = model.item(document_id);
  if (!item || item->is_folder) return refusal(404, "no such document");
  if (!at_revision(document_id, if_match)) return refusal(412, "the document is no longer at that version");
  return std::nullopt;
}

// Takes no lock, so callers hold the mutex. The revision is compared in its quoted form: revision
// 3 matches "3" including the quotes. An absent if_match equals no revision and gives false.
bool FakeDrive::Shared::at_revision(std::string_view document_id, std::optional<std::string_view> if_match) const {
  const auto item = model.item(document_id);
  return item && !item->is_folder && if_match == "\"" + std::to_string(item->content_rev) + "\"";
}

// Expects the session to have a receipt, which promoted() checks first. A receipt without bytes
// leaves the stored content as it is.
void FakeDrive::Shared::keep_uploaded(const std::string& document_id, const UploadSession& session) {
  if (!session.receipt->bytes) return;
  // content() prefers zero content, so an old entry left here would hide the new bytes.
  zero_contents.erase(document_id);
  contents.insert_or_assign(document_id, *session.receipt->bytes);
}

// Lands a finished upload in the model, either as a new version of an existing document or as a
// new item. The whole step runs under one lock, so no other request that takes it sees new bytes
// with the old revision.
void FakeDrive::Shared::promoted(const UploadSession& session) {
  if (!session.document_id || !session.receipt) return;
  const auto size = static_cast<std::int64_t>(session.receipt->size);
  std::lock_guard lock(mutex);
  if (session.version_of) {
    // The session's version was checked as it landed; a save someone else made since that
    // check still wins, as the service compares and sets in one step.
    if (!at_revision(*session.version_of, session.if_match)) return;
    keep_uploaded(*session.version_of, session);
    model.replace_content(*session.version_of, size, session.receipt->sha256);
    return;
  }
  keep_uploaded(*session.document_id, session);
  // Without a folder and a name no item is made. The bytes stay stored, but content() answers 404
  // for an id the model does not know.
  if (!session.folder_id || !session.file_name) return;
  const auto folder = model.item(*session.folder_id);
  if (!folder || !folder->is_folder) return;
  // The new document starts at revision 1, so the first save over it has to send "1" in quotes;
  // replace_content() counts up from there.
  model.add_item(FakeDriveItem{.id = *session.document_id,
                               .account_id = folder->account_id,
                               .parent_id = folder->id,
                               .name = *session.file_name,
                               .size = size,
                               .sha256 = session.receipt->sha256,
                               .content_rev = 1});
}

}  // namespace tq::testing
