/*
 * Answers the change feed, snapshot and roots requests of a simulated Drive over HTTP, and lets a
 * test edit that Drive and steer its replies. The constructor registers routes whose handlers run
 * on the server's threads, while the test calls the methods here from its own. Both sides meet in
 * one Shared object, whose mutex guards the model, the page sizes, the planned failures and the
 * counters of held feed answers. An edit made through a method is therefore seen by the next
 * request that takes the lock.
 */
#include <tq/testing/fake_drive.hpp>

#include <charconv>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "drive_wire.hpp"
#include "fake_drive_shared.hpp"
#include "query_params.hpp"

namespace tq::testing {
namespace {

// Accepts the text only when the whole of it is one number: "-5" gives -5, while "12x" stops
// before the end, "+5" and " 5" do not parse, and a value beyond 64 bits reports an error. Each of
// these yields nullopt.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

Reply refusal(int status, std::string text) { return Reply{.status = status, .body = std::move(text)}; }

}  // namespace


Reply FakeDrive::Shared::changes(const RecordedRequest& request) {
  const auto text = query_value(request.query(), "anchor");
  // A missing anchor and a malformed one both end up as nullopt, so they share the 400 below.
  const auto anchor = text ? signed_decimal(*text) : std::nullopt;
  if (!anchor) return refusal(400, "anchor must be a decimal integer");
  std::unique_lock lock(mutex);
  const auto page = model.changes_after(*anchor, feed_page_size);
  if (!page) return refusal(410, "the feed no longer serves this anchor");
  // The reply is built before any waiting, so a held answer shows the feed as it was when the
  // request came, without edits made during the hold.
  auto reply = Reply::json(200, changes_page_json(*page));
  if (holding_feed) {
    // Each held request takes the next number and waits until feed_released reaches it. With
    // requests 1 and 2 waiting, a release sets feed_released to 2 and both go on; a later request
    // takes 3 and waits for another release. The wait gives up the mutex, so edits and other
    // handlers carry on meanwhile.
    const auto taken = ++feed_taken;
    feed_let_go.wait(lock, [&] { return !holding_feed || feed_released >= taken; });
  }
  return reply;
}

Reply FakeDrive::Shared::snapshot(const RecordedRequest& request) {
  const auto account_id = query_value(request.query(), "accountId");
  if (!account_id) return refusal(400, "accountId is required");
  const auto cursor = query_value(request.query(), "cursor");
  std::lock_guard lock(mutex);
  // A planned failure is looked up before the model is asked, so it wins over an unknown client or
  // cursor. The entry stays after use and fails each later request for that client until it is
  // cleared.
  if (const auto failure = snapshot_failures.find(*account_id); failure != snapshot_failures.end()) {
    return refusal(failure->second, "the snapshot service failed");
  }
  const auto slice = model.snapshot_page(*account_id, cursor, snapshot_page_size);
  if (slice) return Reply::json(200, snapshot_page_json(*slice));
  switch (slice.error()) {
    case SnapshotRefusal::unknown_client: return refusal(404, "no such client");
    case SnapshotRefusal::not_in_drive: return refusal(403, "the client is not in this staff member's Drive");
    case SnapshotRefusal::unknown_cursor: return refusal(400, "unknown cursor");
  }
  // Reached only if the refusal is none of the three cases above.
  return refusal(500, "unknown refusal");
}

Reply FakeDrive::Shared::roots(const RecordedRequest& request) {
  const auto archived = query_value(request.query(), "includeArchived");
  // An absent parameter differs from both strings, so it is refused too; there is no default.
  if (archived != "true" && archived != "false") return refusal(400, "includeArchived must be true or false");
  std::lock_guard lock(mutex);
  // The list and the anchor are read under one lock, so no edit can fall between them and be
  // missing from both the list and the changes after that anchor.
  return Reply::json(200, roots_page_json(model.roots(archived == "true"), model.latest_anchor()));
}

// Each handler captures its own shared_ptr to Shared rather than `this`, so a request can still be
// served after the FakeDrive is gone.
FakeDrive::FakeDrive(FakeFirm& firm, std::string api_prefix) : shared_(std::make_shared<Shared>(api_prefix)) {
  const std::string drive = api_prefix + "/drive/";
  firm.handle("GET", drive + "changes", [shared = shared_](const RecordedRequest& r) { return shared->changes(r); });
  firm.handle("GET", drive + "snapshot", [shared = shared_](const RecordedRequest& r) { return shared->snapshot(r); });
  firm.handle("GET", drive + "roots", [shared = shared_](const RecordedRequest& r) { return shared->roots(r); });

  const std::string folders = api_prefix + "/documents/folders";
  const std::string documents = api_prefix + "/documents/";
  firm.handle("GET", folders, [shared = shared_](const RecordedRequest& r) { return shared->list_folders(r); });
  firm.handle("POST", folders, [shared = shared_](const RecordedRequest& r) { return shared->create_folder(r); });
  // A folder's path also begins with the shorter documents prefix, so the folder route is
  // registered first, and the flag tells the shared handler which kind of item the path names.
  firm.handle_prefix("PATCH", folders + "/", [shared = shared_](const RecordedRequest& r) { return shared->rename(r, true); });
  firm.handle_prefix("PATCH", documents, [shared = shared_](const RecordedRequest& r) { return shared->rename(r, false); });
  firm.handle_prefix("POST", folders + "/", [shared = shared_](const RecordedRequest& r) { return shared->move(r, true); });
  firm.handle_prefix("DELETE", folders + "/", [shared = shared_](const RecordedRequest& r) { return shared->remove(r, true); });
  firm.handle_prefix("DELETE", documents, [shared = shared_](const RecordedRequest& r) { return shared->remove(r, false); });
  firm.handle_prefix("GET", documents, [shared = shared_](const RecordedRequest& r) { return shared->content(r); });
  firm.handle_prefix("POST", api_prefix + "/desktop/devices/",
                     [shared = shared_](const RecordedRequest& r) { return shared->heartbeat(r); });
}

// Joins uploads to this Drive. It also supplies the handler for a document's POST, which the
// constructor leaves without a route.
void FakeDrive::serve_uploads_of(FakeDocuments& documents, FakeDocuments::PromotedHook after_promotion) {
  // What is uploaded downloads again, as from the service.
  documents.keep_file_bytes();
  documents.check_versions([shared = shared_](std::string_view document, std::optional<std::string_view> if_match) {
    return shared->check_version(document, if_match);
  });
  documents.on_promoted([shared = shared_, after_promotion = std::move(after_promotion)](const UploadSession& session) {
    // The Drive takes in the upload before the caller's hook runs, so the hook sees the updated
    // state. This lambda holds no lock while calling the hook, which may be empty.
    shared->promoted(session);
    if (after_promotion) after_promotion(session);
  });
  documents.route_other_posts([shared = shared_](const RecordedRequest& r) { return shared->document_post(r); });
}

void FakeDrive::set_content(std::string_view item_id, std::string bytes) {
  std::lock_guard lock(shared_->mutex);
  shared_->contents.insert_or_assign(std::string(item_id), std::move(bytes));
}

// Stores only the size, so a test can declare a huge file without holding its bytes. The entry is
// separate from the one made by set_content, and neither method removes the other's.
void FakeDrive::set_zero_content(std::string_view item_id, std::size_t size) {
  std::lock_guard lock(shared_->mutex);
  shared_->zero_contents.insert_or_assign(std::string(item_id), size);
}

void FakeDrive::answer_heartbeats(Reply reply) {
  std::lock_guard lock(shared_->mutex);
  shared_->heartbeat_reply = std::move(reply);
}

FakeDrive::~FakeDrive() = default;

std::int64_t FakeDrive::add_client(FakeDriveClient client) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.add_client(std::move(client));
}

std::int64_t FakeDrive::rename_client(std::string_view account_id, std::string name) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.rename_client(account_id, std::move(name));
}

// Revoking and granting flip the same visibility flag; the client itself is not deleted here.
std::int64_t FakeDrive::revoke(std::string_view account_id) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.set_visible(account_id, false);
}

std::int64_t FakeDrive::grant(std::string_view account_id) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.set_visible(account_id, true);
}

std::int64_t FakeDrive::set_archived(std::string_view account_id, bool archived) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.set_archived(account_id, archived);
}

std::int64_t FakeDrive::add_item(FakeDriveItem item) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.add_item(std::move(item));
}

std::int64_t FakeDrive::rename_item(std::string_view item_id, std::string name) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.rename_item(item_id, std::move(name));
}

std::int64_t FakeDrive::move_item(std::string_view item_id, std::optional<std::string> parent_id) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.move_item(item_id, std::move(parent_id));
}

std::int64_t FakeDrive::move_to_client(std::string_view item_id, std::string account_id,
                                       std::optional<std::string> parent_id) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.move_to_client(item_id, std::move(account_id), std::move(parent_id));
}

// Changes only the size and hash in the model. The bytes kept by set_content are left as they
// were.
std::int64_t FakeDrive::replace_content(std::string_view item_id, std::int64_t size, std::string sha256) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.replace_content(item_id, size, std::move(sha256));
}

std::int64_t FakeDrive::set_read_only(std::string_view item_id, bool read_only) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.set_read_only(item_id, read_only);
}

std::int64_t FakeDrive::trash_item(std::string_view item_id) {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.trash_item(item_id);
}

void FakeDrive::raise_floor(std::int64_t floor) {
  std::lock_guard lock(shared_->mutex);
  shared_->model.raise_floor(floor);
}

void FakeDrive::set_feed_page_size(std::size_t entries) {
  // Checked before anything is stored, so a refused call leaves the previous page size in force.
  if (entries == 0) throw std::invalid_argument("FakeDrive: a feed page holds at least one entry");
  std::lock_guard lock(shared_->mutex);
  shared_->feed_page_size = entries;
}

void FakeDrive::set_snapshot_page_size(std::size_t items) {
  if (items == 0) throw std::invalid_argument("FakeDrive: a snapshot page holds at least one item");
  std::lock_guard lock(shared_->mutex);
  shared_->snapshot_page_size = items;
}

// A status replaces the one planned earlier for the client; nullopt clears it, and does nothing if
// none was planned.
void FakeDrive::fail_snapshots_of(std::string account_id, std::optional<int> status) {
  std::lock_guard lock(shared_->mutex);
  if (status) {
    shared_->snapshot_failures.insert_or_assign(std::move(account_id), *status);
  } else {
    shared_->snapshot_failures.erase(account_id);
  }
}

void FakeDrive::hold_feed_answers(bool held) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->holding_feed = held;
    // Catching up the count frees the requests already waiting even if holding is switched on
    // again before their threads wake. It also means that a call with true lets go of those held
    // so far and holds only later ones.
    shared_->feed_released = shared_->feed_taken;
  }
  shared_->feed_let_go.notify_all();
}

// Frees the requests waiting now but leaves holding on, so the next feed request is held again.
void FakeDrive::release_feed_answers() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->feed_released = shared_->feed_taken;
  }
  shared_->feed_let_go.notify_all();
}

std::size_t FakeDrive::held_feed_answers() const {
  std::lock_guard lock(shared_->mutex);
  // Cannot wrap below zero: feed_released is only ever set to feed_taken, which only grows. The
  // count drops at the release itself, perhaps before the freed threads have sent their replies.
  return shared_->feed_taken - shared_->feed_released;
}

std::int64_t FakeDrive::latest_anchor() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.latest_anchor();
}

// Returns by value, so the caller's list stays as it is when later edits change the model.
std::vector<FakeDriveEntry> FakeDrive::feed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.feed();
}

std::vector<FakeDriveClient> FakeDrive::clients() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.clients();
}

std::optional<FakeDriveItem> FakeDrive::item(std::string_view item_id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.item(item_id);
}

std::vector<FakeDriveItem> FakeDrive::items_of(std::string_view account_id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->model.items_of(account_id);
}

}  // namespace tq::testing
