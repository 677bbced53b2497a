#pragma once

// The reply of the identification request: per file, the client candidates and a suggested
// name.

#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// Why a candidate matched.
struct IdentifyReason {
  std::string kind;
  std::string label;

  friend bool operator==(const IdentifyReason&, const IdentifyReason&) = default;
};

struct IdentifyCandidate {
  std::string account_id;
  std::string name;
  std::string confidence;
  std::vector<IdentifyReason> reasons;

  friend bool operator==(const IdentifyCandidate&, const IdentifyCandidate&) = default;
};

struct IdentifyResult {
  std::string key;
  std::vector<IdentifyCandidate> candidates;
  std::optional<std::string> auto_fill_account_id;
  std::optional<std::string> suggested_name;
  std::string name_status;

  friend bool operator==(const IdentifyResult&, const IdentifyResult&) = default;
};

struct IdentifyResponse {
  std::vector<IdentifyResult> results;

  friend bool operator==(const IdentifyResponse&, const IdentifyResponse&) = default;
};

}  // namespace tq::api
