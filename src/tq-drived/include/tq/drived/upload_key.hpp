#pragma once

// Durable names of logical uploads. A retry of the same upload finds its in-flight session
// under the same key, whatever session ids the service handed out meanwhile.
//
// A key is: prefix ":" <byte length of the first part, decimal> ":" <first part> U+001F
// <second part>. The length makes the split back unambiguous whatever the parts hold, ":" and
// U+001F included, so nothing is escaped and nothing is limited in length.

#include <cstdint>
#include <string>
#include <string_view>

namespace tq::drived {

// An upload of the upload panel: its row's operation id and the display file name.
std::string upload_key_panel(std::string_view operation_id, std::string_view file_name);

// A new Drive file: the server id of its parent folder and its name.
std::string upload_key_create(std::string_view parent_id, std::string_view name);

// New contents of a Drive document: its server id and the content version they replace.
std::string upload_key_replace(std::string_view document_id, std::int64_t base_version);
// What every key of new contents of the document begins with, and no other key does.
std::string upload_key_replace_prefix(std::string_view document_id);

}  // namespace tq::drived
