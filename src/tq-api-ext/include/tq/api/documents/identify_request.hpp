#pragma once

// Body of the identification request: the extracted text of each file, for the service to
// suggest the client and a name. The text is client data: nothing that describes a request for
// diagnosis may show it, or the file name.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tq::api {

struct IdentifyFile {
  std::string key;  // the caller's key of the file
  std::string file_name;
  std::string text;
  std::optional<std::string> account_id;

  friend bool operator==(const IdentifyFile&, const IdentifyFile&) = default;
};

struct IdentifyRequest {
  std::vector<IdentifyFile> files;  // in the caller's order

  friend bool operator==(const IdentifyRequest&, const IdentifyRequest&) = default;
};

void to_json(nlohmann::ordered_json& json, const IdentifyFile& file);
void to_json(nlohmann::ordered_json& json, const IdentifyRequest& request);

// For diagnosis: the key, the number of characters of the text and the account id, never the
// text or the file name:
//   IdentifyFile { key: "k1", text_chars: 120, account_id: Some("a-1"), .. }
std::string debug_text(const IdentifyFile& file);

}  // namespace tq::api
