#pragma once

// Bodies that open an upload: a new document's upload session, or a new content version of an
// existing document. Written with their keys in declared order, an absent value left out:
//
//   nlohmann::ordered_json body = create;   // then compact JSON, "application/json"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// Per-upload choices of the upload panel. Every key is left out when unset, so nothing set is
// written as {}.
struct UploadSettings {
  std::optional<std::string> description;
  std::optional<bool> request_approval;
  std::optional<std::string> lock_to_invoice_id;
  std::vector<std::string> link_job_ids;  // left out when empty
  std::optional<bool> notify_client;
  std::optional<bool> ai_name_accepted;

  friend bool operator==(const UploadSettings&, const UploadSettings&) = default;
};

// Body of POST "/documents/uploads".
struct UploadCreate {
  std::string folder_id;
  std::string file_name;
  std::int64_t declared_size = 0;  // the source file's size in bytes
  std::string channel;             // "drive" or "printer"
  std::optional<UploadSettings> settings;
  std::optional<std::string> expected_account_id;

  friend bool operator==(const UploadCreate&, const UploadCreate&) = default;
};

// Body of POST "/documents/{id}/content-versions".
struct ContentVersionCreate {
  std::string file_name;
  std::int64_t declared_size = 0;

  friend bool operator==(const ContentVersionCreate&, const ContentVersionCreate&) = default;
};

void to_json(nlohmann::ordered_json& json, const UploadSettings& settings);
void to_json(nlohmann::ordered_json& json, const UploadCreate& create);
void to_json(nlohmann::ordered_json& json, const ContentVersionCreate& create);

}  // namespace tq::api
