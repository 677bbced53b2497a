#include "tq/api/documents/identify_request.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>

#include "tq/base/json_writer.hpp"

namespace tq::api {

namespace {

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A JSON string literal, so that quotes or control characters in a key cannot break the line.
std::string json_string(std::string_view text) { return base::to_compact_json(nlohmann::json(std::string(text))); }

}  // namespace

void to_json(nlohmann::ordered_json& json, const IdentifyFile& file) {
  json = nlohmann::ordered_json::object();
  json["key"] = file.key;
  json["fileName"] = file.file_name;
  json["text"] = file.text;
  base::put_if_present(json, "accountId", file.account_id);
}

void to_json(nlohmann::ordered_json& json, const IdentifyRequest& request) {
  json = nlohmann::ordered_json::object();
  json["files"] = request.files;
}

std::string debug_text(const IdentifyFile& file) {
  std::string account = file.account_id ? "Some(" + json_string(*file.account_id) + ")" : "None";
  return "IdentifyFile { key: " + json_string(file.key) + ", text_chars: " +
         std::to_string(character_count(file.text)) + ", account_id: " + account + ", .. }";
}

}  // namespace tq::api
