/*
 * Turns store rows into the items Finder works with. file_item converts one row under its stored
 * name; finder_items does so for a whole folder and then puts the unique shown names over the
 * stored ones. A date built from updated_at passes through utc_rfc3339, which also checks it, and
 * revisions are read out of entity tags. The functions keep no state between calls, so they may be
 * called in any order.
 */
#include "tq/reconcile/file_item.hpp"

#include <algorithm>

#include "tq/base/ascii_text.hpp"
#include "tq/base/time.hpp"
#include "tq/reconcile/name.hpp"

namespace tq::reconcile {

namespace {

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// updated_at is UTC without a zone letter, either "YYYY-MM-DD HH:MM:SS" or
// "YYYY-MM-DDTHH:MM:SS.fff"; Finder wants it as an RFC 3339 UTC time with milliseconds.
std::string date_from_local_stamp(std::string_view stamp) {
  stamp = base::trim_ascii(stamp);
  bool ascii = std::all_of(stamp.begin(), stamp.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // 19 is the length of "YYYY-MM-DD HH:MM:SS". The length test stands before the reads of
  // stamp[10], which would be out of bounds on a shorter text.
  if (!ascii || stamp.size() < 19 || (stamp[10] != 'T' && stamp[10] != ' ')) return {};
  std::string_view date = stamp.substr(0, 10);
  std::string_view rest = stamp.substr(11);
  auto dot = rest.find('.');
  std::string_view time = rest.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  if (time.size() != 8 || !is_digits(fraction)) return {};
  // Cut or padded to three digits: "7" becomes "700", "123456" becomes "123", and a stamp without
  // a fraction gets "000".
  std::string millis(fraction.substr(0, 3));
  millis.resize(3, '0');
  auto utc = utc_rfc3339(std::string(date) + "T" + std::string(time) + "." + millis + "Z");
  return utc.value_or(std::string());
}

}  // namespace

FileItem file_item(const syncstate::ItemRow& row) {
  bool dated = row.modified_at && !row.modified_at->empty();
  return FileItem{
      .id = row.remote_id,
      .parent_id = row.parent_id.value_or(std::string()),
      .account_id = row.account_id,
      .name = row.name,
      .is_folder = row.kind != syncstate::NodeKind::document,
      .size = row.size.value_or(0),
      .content_version = row.etag.value_or(std::string()),
      .metadata_version = row.updated_at,
      .read_only = row.read_only,
      .modified_at = dated ? *row.modified_at : date_from_local_stamp(row.updated_at),
      .service_name = row.name,
  };
}

std::vector<FileItem> finder_items(const std::vector<syncstate::ItemRow>& rows) {
  std::vector<Sibling> siblings;
  siblings.reserve(rows.size());
  for (const auto& row : rows) {
    siblings.push_back(Sibling{row.name, row.node_id, row.kind != syncstate::NodeKind::document});
  }
  auto names = finder_names(siblings);
  std::vector<FileItem> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    items.push_back(file_item(rows[i]));
    // names[i] belongs to rows[i] because finder_names keeps the input order. service_name still
    // holds the stored name.
    items.back().name = std::move(names[i]);
  }
  return items;
}

std::optional<std::int64_t> rev_of_etag(std::string_view etag) {
  auto first = etag.find_first_not_of('"');
  if (first == std::string_view::npos) return std::nullopt;
  // A quoted "12-ab" becomes 12-ab here and 12 on the next line. The search from the end must
  // succeed, since the one from the front already found a character that is not a quote.
  etag = etag.substr(first, etag.find_last_not_of('"') - first + 1);
  std::string_view revision = etag.substr(0, etag.find('-'));
  if (!revision.empty() && revision.front() == '+') revision.remove_prefix(1);
  return base::decimal_number<std::int64_t>(revision);
}

std::int64_t rev_of(const syncstate::ItemRow& row) {
  return row.etag ? rev_of_etag(*row.etag).value_or(0) : 0;
}

std::optional<std::string> utc_rfc3339(std::string_view text) {
  auto time = base::parse_rfc3339(base::trim_ascii(text));
  if (!time) return std::nullopt;
  return base::format_rfc3339(*time, base::Rfc3339Fraction::millis, base::Rfc3339Offset::z);
}

}  // namespace tq::reconcile
