#include "tq/api/drive_page_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tq/api/drive_records_json.hpp"
#include "tq/base/json_unicode_repair.hpp"

namespace tq::api {

namespace {

using base::JsonError;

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

  void take(nlohmann::json&& element) {
    auto entry = base::read_json<ChangeEntry>(element);
    const auto position = entries.size() + unread.size();
    if (entry) {
      entries.push_back(std::move(*entry));
    } else {
      unread.push_back(unread_entry(element, position, entry.error()));
    }
  }
};

// The text itself, or its repaired copy when its strings need one; the original goes at once.
std::string with_unicode_repaired(std::string text) {
  auto repaired = base::json_with_bad_unicode_replaced(text);
  return repaired ? std::move(*repaired) : std::move(text);
}

template <class Page>
std::expected<Page, JsonError> read_page(std::string text) {
  auto readable = with_unicode_repaired(std::move(text));
  EntryCollector collected;
  collected.entries.reserve(expected_entries(readable));
  const base::JsonElementSink take = [&](nlohmann::json&& element) { collected.take(std::move(element)); };
  auto rest = base::parse_json_streaming(std::move(readable), "entries", take);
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
  return base::decode_json<RootsPage>(with_unicode_repaired(std::move(text)));
}

}  // namespace tq::api
