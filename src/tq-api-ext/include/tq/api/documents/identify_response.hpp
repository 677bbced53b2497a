#pragma once

// The reply of the identification request: per file, the client candidates and a suggested
// name.

#include <optional>
#include <string>
#include <vector>

#include "tq/base/json_record.hpp"

namespace tq::api {

// Why a candidate matched.
struct IdentifyReason {
  std::string kind;
  std::string label;

  friend bool operator==(const IdentifyReason&, const IdentifyReason&) = default;
};

inline auto json_fields(std::type_identity<IdentifyReason>) {
  using R = IdentifyReason;
  return base::JsonFields<R>().required("kind", &R::kind).required("label", &R::label);
}

struct IdentifyCandidate {
  std::string account_id;
  std::string name;
  std::string confidence;
  std::vector<IdentifyReason> reasons;

  friend bool operator==(const IdentifyCandidate&, const IdentifyCandidate&) = default;
};

inline auto json_fields(std::type_identity<IdentifyCandidate>) {
  using R = IdentifyCandidate;
  return base::JsonFields<R>()
      .required("accountId", &R::account_id)
      .required("name", &R::name)
      .required("confidence", &R::confidence)
      .defaulted("reasons", &R::reasons);
}

struct IdentifyResult {
  std::string key;
  std::vector<IdentifyCandidate> candidates;
  std::optional<std::string> auto_fill_account_id;
  std::optional<std::string> suggested_name;
  std::string name_status;

  friend bool operator==(const IdentifyResult&, const IdentifyResult&) = default;
};

inline auto json_fields(std::type_identity<IdentifyResult>) {
  using R = IdentifyResult;
  return base::JsonFields<R>()
      .required("key", &R::key)
      .defaulted("candidates", &R::candidates)
      .optional("autoFillAccountId", &R::auto_fill_account_id)
      .optional("suggestedName", &R::suggested_name)
      .required("nameStatus", &R::name_status);
}

struct IdentifyResponse {
  std::vector<IdentifyResult> results;

  friend bool operator==(const IdentifyResponse&, const IdentifyResponse&) = default;
};

inline auto json_fields(std::type_identity<IdentifyResponse>) {
  return base::JsonFields<IdentifyResponse>().required("results", &IdentifyResponse::results);
}

}  // namespace tq::api
