#include "tq/api/drive_page_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tq/api/drive_records_json.hpp"

namespace tq::api {

namespace {

using base::JsonError;
using base::JsonLeniency;

// Names are mended; ids are not, since a mended id names another item, or one the service
// does not know.
const JsonLeniency kPageReading{.mends_unicode = true,
                                .unicode_strict_at = {"entries.[].accountId", "entries.[].itemId",
                                                      "entries.[].snapshot.parentId"}};
const JsonLeniency kRootsReading{.mends_unicode = true, .unicode_strict_at = {"roots.[].accountId"}};

template <class T>
std::optional<T> member_if_readable(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  const auto found = entry.find(key);
  if (found == entry.end()) return std::nullopt;
  auto read = base::read_json<T>(*found);
  if (!read) return std::nullopt;
  return std::move(*read);
}

UnreadEntry unread_entry(const nlohmann::json& entry, std::size_t position, const JsonError& error) {
  return UnreadEntry{
      .position = position,
      .seq = member_if_readable<std::int64_t>(entry, "seq"),
      .account_id = member_if_readable<std::string>(entry, "accountId"),
      .item_id = member_if_readable<std::string>(entry, "itemId"),
      .error = error.to_string(),
  };
}

// About how many entries the page holds: a page near the reply cap holds half a million, and
// a list that grows by doubling would hold room for twice that at its peak. No entry is shorter
// than 64 bytes, which bounds the guess whatever the text repeats.
std::size_t expected_entries(std::string_view text) {
  constexpr std::string_view kSeq = "\"seq\":";
  std::size_t count = 0;
  for (auto at = text.find(kSeq); at != std::string_view::npos; at = text.find(kSeq, at + kSeq.size())) ++count;
  return std::min(count, text.size() / 64);
}

// The entries as the parse hands them over, each read as it comes and then dropped.
struct EntryCollector {
  std::vector<ChangeEntry> entries;
  std::vector<UnreadEntry> unread;

  void take(base::JsonElement&& element) {
    const auto position = entries.size() + unread.size();
    if (element.fault) {
      unread.push_back(unread_entry(element.value, position, *element.fault));
      return;
    }
    auto entry = base::read_json<ChangeEntry>(element.value);
    if (entry) {
      entries.push_back(std::move(*entry));
    } else {
      unread.push_back(unread_entry(element.value, position, entry.error()));
    }
  }
};

template <class Page>
std::expected<Page, JsonError> read_page(std::string text) {
  EntryCollector collected;
  collected.entries.reserve(expected_entries(text));
  const base::JsonElementSink take = [&](base::JsonElement&& element) { collected.take(std::move(element)); };
  auto rest = base::parse_json_streaming(std::move(text), "entries", take, kPageReading);
  if (!rest) return std::unexpected(std::move(rest.error()));
  // "entries" now holds an empty array, read as the record reads any.
  auto page = base::read_json<Page>(*rest);
  if (!page) return page;
  page->entries = std::move(collected.entries);
  page->unread = std::move(collected.unread);
  return page;
}

}  // namespace

std::expected<ChangesPage, JsonError> read_changes_page(std::string text) {
  return read_page<ChangesPage>(std::move(text));
}

std::expected<SnapshotPage, JsonError> read_snapshot_page(std::string text) {
  return read_page<SnapshotPage>(std::move(text));
}

std::expected<RootsPage, JsonError> read_roots_page(std::string text) {
  auto value = base::parse_json(text, kRootsReading);
  if (!value) return std::unexpected(std::move(value.error()));
  return base::read_json<RootsPage>(*value);
}

}  // namespace tq::api
