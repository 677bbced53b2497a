#pragma once

// How the Drive reads a page of the change feed or of a snapshot, so that one bad entry costs
// that entry and not the page, and a page near the reply cap is never held as a whole JSON tree:
// - names that are not Unicode (invalid UTF-8 bytes, an escaped surrogate without its other
//   half) read with U+FFFD in their place; ids ("accountId", "itemId", "parentId") are never
//   mended, since a mended id would name another item or none the service knows;
// - the entries are read one at a time while the text is parsed;
// - an entry that does not read as a ChangeEntry (a key given twice inside it and an id that is
//   not Unicode included) is kept as an UnreadEntry, with its position and whatever of "seq",
//   "accountId" and "itemId" reads unambiguously, instead of failing the page.
// Everything else is read as the strict records read it (drive_records_json.hpp): text that is
// not JSON, a page-level key given twice or of the wrong type still fail the whole page.

#include <expected>
#include <string>

#include "tq/api/drive_records.hpp"
#include "tq/base/json_reader.hpp"

namespace tq::api {

// Each consumes its text as it reads it (see base::parse_json_streaming).
std::expected<ChangesPage, base::JsonError> read_changes_page(std::string text);
std::expected<SnapshotPage, base::JsonError> read_snapshot_page(std::string text);
// The list of clients reads strictly, but for its names' Unicode, which is mended as above; a
// client id that is not Unicode fails the list.
std::expected<RootsPage, base::JsonError> read_roots_page(std::string text);

}  // namespace tq::api
