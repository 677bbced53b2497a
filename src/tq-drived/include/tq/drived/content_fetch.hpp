#pragma once

// Documents' bytes on demand: each fetch downloads into a fresh file of the fetch cache
// ("cache/fetch"), checked against the digest the projection holds while the bytes arrive,
// and stamps the document as fetched. The stamps give the eviction list: documents this device
// fetched long enough ago, which the host evicts and marks. Also the documents saved where the
// staff member chose, and their preview images.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/expected_content.hpp"
#include "tq/api/documents/thumbnail.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/clock.hpp"

namespace tq::drived {

struct CoreParts;
class GuardGateway;

class ContentFetch {
 public:
  ContentFetch(CoreParts& parts, GuardGateway& gateway) : parts_(parts), gateway_(gateway) {}

  // The path of the verified file, which the caller takes over. An unsafe id is refused
  // before anything else happens; the download's failures pass the guard, and leave no file.
  Task<std::expected<std::string, api::ApiError>> fetch_contents(std::string item_id);

  // Saves a document (a chat attachment) where the staff member chose, checked against the
  // reply's declared length only, and answers the destination as text. An id that is not a
  // UUID is refused before any request; failures pass the guard and leave no partial file.
  Task<std::expected<std::string, api::ApiError>> download_document(std::string document_id,
                                                                    std::filesystem::path destination);
  // A document's preview image, in memory only; an id that is not a UUID is Unavailable
  // without a request. Failures pass the guard.
  Task<std::expected<api::Thumbnail, api::ApiError>> document_thumbnail(std::string document_id);

  // Documents fetched at least `age` ago, not fetched since and without unsent changes,
  // oldest first; empty when the store cannot be read. On the caller's thread.
  std::vector<std::string> eviction_candidates(std::chrono::seconds age);
  std::vector<std::string> eviction_candidates_at(std::chrono::seconds age, std::int64_t now_secs);
  // Clears the fetch stamp; a store failure is dropped.
  void mark_evicted(std::string_view item_id);
  // Sets the fetch stamp of a document; a store failure is dropped.
  void mark_hydrated_at(std::string_view item_id, std::int64_t at_secs);

  // 1 to 128 bytes, not starting with "." and holding none of "/", ":", "\" and NUL: an id
  // that can only ever name one file inside the fetch cache.
  static bool is_fetch_cache_safe_id(std::string_view id);
  // Removes the regular files of `folder` last modified more than an hour before `now`;
  // folders, links, files dated ahead and every failure are left alone.
  static void sweep_fetch_cache(const std::filesystem::path& folder, base::Clock::WallTime now);

 private:
  // The stored digest and, for a document, its size, read under the store lock.
  std::expected<api::ExpectedContent, api::ApiError> expected_content(std::string_view item_id);
  // The stamp of a fetch that began at the store's wipe count `wipes`: none once a revocation,
  // a sign-out or the offline wipe emptied the store since, whose rows may by then be another
  // session's.
  void stamp_fetched(std::string_view item_id, std::int64_t at_secs, std::uint64_t wipes);
  std::int64_t now_secs() const;

  CoreParts& parts_;
  GuardGateway& gateway_;
};

}  // namespace tq::drived
