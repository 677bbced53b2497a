/*
 * Builds the text keys that name an upload, so that the same inputs give the same key on a retry.
 */
#include "tq/drived/upload_key.hpp"

namespace tq::drived {

namespace {

constexpr char kUnitSeparator = '\x1F';

// The byte length marks where the first part ends, even if it holds a separator itself: ("create",
// "ab", "c") gives "create:2:ab", the separator, then "c".
std::string upload_key(std::string_view prefix, std::string_view first, std::string_view second) {
  std::string key(prefix);
  key += ':';
  key += std::to_string(first.size());
  key += ':';
  key += first;
  key += kUnitSeparator;
  key += second;
  return key;
}

}  // namespace

std::string upload_key_panel(std::string_view operation_id, std::string_view file_name) {
  return upload_key("panel", operation_id, file_name);
}

std::string upload_key_create(std::string_view parent_id, std::string_view name) {
  return upload_key("create", parent_id, name);
}

std::string upload_key_replace(std::string_view document_id, std::int64_t base_version) {
  return upload_key("replace", document_id, std::to_string(base_version));
}

// Ending at the separator matches each base version of this document, but not a document whose id
// merely starts alike.
std::string upload_key_replace_prefix(std::string_view document_id) { return upload_key("replace", document_id, ""); }

}  // namespace tq::drived
