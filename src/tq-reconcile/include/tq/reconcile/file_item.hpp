#pragma once

// Drive items as Finder sees them, built from the store's rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tq/syncstate/records.hpp"

namespace tq::reconcile {

struct FileItem {
  std::string id;
  std::string parent_id;  // empty for a client root, whose parent is the root container
  std::string account_id;
  std::string name;
  bool is_folder = false;  // every kind but document
  std::int64_t size = 0;
  std::string content_version;   // the entity tag; empty when none
  std::string metadata_version;  // the row's updated_at exactly as stored
  bool read_only = false;
  std::string modified_at;  // RFC 3339 UTC with milliseconds and "Z"; empty when unknown
  std::string service_name;  // the name exactly as the service stores it; `name` is Finder's

  friend bool operator==(const FileItem&, const FileItem&) = default;
};

// The item under its stored name, as `name` and `service_name` both. Its date is the service's,
// or else the time of the row's last local change; empty when neither reads as a time.
FileItem file_item(const syncstate::ItemRow& row);

// The rows of one container, in the order given, under the names Finder shows.
std::vector<FileItem> finder_items(const std::vector<syncstate::ItemRow>& rows);

// The revision in an entity tag: quotes stripped, the text before the first "-" read as a
// signed decimal; none when it does not read.
std::optional<std::int64_t> rev_of_etag(std::string_view etag);
// The row's revision; 0 when it has no tag or the tag does not read.
std::int64_t rev_of(const syncstate::ItemRow& row);

// An RFC 3339 time with any offset, rewritten in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ"; none when
// it does not parse. Surrounding white space is ignored.
std::optional<std::string> utc_rfc3339(std::string_view text);

}  // namespace tq::reconcile
