// Documents' bytes into the fetch cache, and the fetch stamps the eviction list is made of.

#include "tq/drived/content_fetch.hpp"

#include <string>

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "tq/base/unicode_text.hpp"
#include "tq/base/uuid.hpp"

namespace tq::drived {

namespace {

namespace fs = std::filesystem;
using api::ApiError;

// Counted in bytes, not characters. The longest destination name is therefore 128 + 1 + 32 = 161
// bytes, within the 255 that common file systems allow.
constexpr std::size_t kLongestId = 128;
constexpr auto kStaleAfter = std::chrono::hours(1);

// "<id>.<32 lower-case hex digits>": a name no other fetch shares.
std::string destination_name(std::string_view item_id) {
  // The text form has 36 characters; dropping its four hyphens leaves the 32 digits.
  std::string uuid = base::new_uuid_v4();
  std::erase(uuid, '-');
  return std::string(item_id) + "." + uuid;
}

// Only plain files go; a link is judged as itself, never by what it points to, and stays.
bool stale(const fs::directory_entry& entry, base::Clock::WallTime now) {
  std::error_code error;
  const auto status = entry.symlink_status(error);
  if (error || !fs::is_regular_file(status)) return false;
  const auto modified = entry.last_write_time(error);
  if (error) return false;
  const auto modified_at = std::chrono::file_clock::to_sys(modified);
  if (modified_at > now) return false;
  // Strictly more than the limit: a file exactly 60 minutes old stays, one of 61 minutes goes.
  return now - modified_at > kStaleAfter;
}

}  // namespace

// Decides whether an id may become part of a file name. Refusing a leading dot rules out "." and
// ".." as well as hidden names, and refusing separators keeps the file directly inside the cache
// folder. The explicit length 4 in the search set matters: without it the set would end before the
// NUL byte.
bool ContentFetch::is_fetch_cache_safe_id(std::string_view id) {
  if (id.empty() || id.size() > kLongestId || id.front() == '.') return false;
  if (!base::is_utf8(id)) return false;
  // In UTF-8 these bytes never occur inside another character.
  return id.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

// Best effort: a folder that is missing or cannot be read sets the error and the loop ends without
// removing anything more.
void ContentFetch::sweep_fetch_cache(const fs::path& folder, base::Clock::WallTime now) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!stale(*entry, now)) continue;
    // Kept apart from the loop's own error, so that one file that cannot be removed does not stop
    // the sweep.
    std::error_code ignored;
    fs::remove(entry->path(), ignored);
  }
}

// Downloads an item into a new file in the cache and returns its path. The id is checked before
// any path is built from it, and the item is stamped only once the download has succeeded, so a
// failed fetch leaves no new stamp.
Task<std::expected<std::string, ApiError>> ContentFetch::fetch_contents(std::string item_id) {
  if (!is_fetch_cache_safe_id(item_id)) {
    co_return std::unexpected(ApiError::refused("This file can't be opened from the Drive. Ask the firm to check it."));
  }
  // Read before the store is consulted and the download starts, so that a wipe during the long
  // wait is noticed when stamping and the emptied store gets no stamp for an old fetch.
  const auto wipes = parts_.store.wipes();
  auto expected = expected_content(item_id);
  if (!expected) co_return std::unexpected(std::move(expected.error()));
  const auto folder = parts_.config.cache_dir() / "fetch";
  sweep_fetch_cache(folder, parts_.clock->wall_now());
  auto destination = folder / destination_name(item_id);
  const auto download = [&](const ServiceClients& clients) {
    return clients.documents.download_to_file(item_id, destination, *expected);
  };
  auto saved = co_await gateway_.call(download);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  stamp_fetched(item_id, now_secs(), wipes);
  co_return base::decode_utf8_lossy(saved->string());
}

// Unlike fetch_contents, this writes where the caller says, passes no expected hash or size, and
// leaves no stamp, so the download does not enter the eviction list.
Task<std::expected<std::string, ApiError>> ContentFetch::download_document(std::string document_id,
                                                                          fs::path destination) {
  if (!base::is_uuid(document_id)) co_return std::unexpected(ApiError::refused("That attachment can't be opened."));
  const auto download = [&](const ServiceClients& clients) {
    return clients.documents.download_to_file(document_id, destination, {});
  };
  auto saved = co_await gateway_.call(download);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return base::decode_utf8_lossy(saved->string());
}

Task<std::expected<api::Thumbnail, ApiError>> ContentFetch::document_thumbnail(std::string document_id) {
  // An id that is not a UUID yields an empty thumbnail as a success, without asking the service.
  if (!base::is_uuid(document_id)) co_return api::Thumbnail{};
  const auto thumbnail = [&](const ServiceClients& clients) { return clients.documents.thumbnail(document_id); };
  co_return co_await gateway_.call(thumbnail);
}

// Both reads happen under one guard, so the hash and the size describe the same state of the
// store. An item without a row is no error here; its size is simply left unset.
std::expected<api::ExpectedContent, ApiError> ContentFetch::expected_content(std::string_view item_id) {
  auto store = parts_.store.lock();
  if (!store) return std::unexpected(std::move(store.error()));
  auto sha = (*store)->sha_hex(item_id);
  if (!sha) return std::unexpected(state_err(sha.error()));
  auto item = (*store)->item(item_id);
  if (!item) return std::unexpected(state_err(item.error()));
  api::ExpectedContent expected{.sha256 = std::move(*sha)};
  if (*item && (*item)->kind == syncstate::NodeKind::document) {
    const auto size = (*item)->size;
    // A negative size is left out because the cast would wrap it: -1 would become
    // 18446744073709551615.
    if (size && *size >= 0) expected.size = static_cast<std::uint64_t>(*size);
  }
  return expected;
}

std::vector<std::string> ContentFetch::eviction_candidates(std::chrono::seconds age) {
  return eviction_candidates_at(age, now_secs());
}

std::vector<std::string> ContentFetch::eviction_candidates_at(std::chrono::seconds age, std::int64_t now_secs) {
  // With now at 1,000,000 and an age of 3,600 seconds, the cutoff is 996,400.
  const auto cutoff = now_secs - static_cast<std::int64_t>(age.count());
  auto store = parts_.store.lock();
  // A store that cannot be locked or read gives an empty list, so the caller sees nothing to evict
  // rather than an error.
  if (!store) return {};
  auto candidates = (*store)->eviction_candidates(cutoff);
  if (!candidates) return {};
  return std::move(*candidates);
}

void ContentFetch::mark_evicted(std::string_view item_id) {
  auto store = parts_.store.lock();
  // A stamp that stays only lists the document again at the next eviction pass.
  if (store) static_cast<void>((*store)->clear_hydrated(item_id));
}

void ContentFetch::mark_hydrated_at(std::string_view item_id, std::int64_t at_secs) {
  // The wipe count is taken at this moment, so only a wipe between here and the lock prevents the
  // stamp.
  stamp_fetched(item_id, at_secs, parts_.store.wipes());
}

void ContentFetch::stamp_fetched(std::string_view item_id, std::int64_t at_secs, std::uint64_t wipes) {
  auto store = parts_.store.lock_unless_wiped_since(wipes);
  // A missing stamp only keeps the document off the eviction list.
  if (store) static_cast<void>((*store)->mark_hydrated(item_id, at_secs));
}

std::int64_t ContentFetch::now_secs() const { return base::unix_seconds(parts_.clock->wall_now()); }

}  // namespace tq::drived
