#pragma once

// Records of the upload panel's questions before a row is filed: which clients a document
// could belong to, and whether the client already holds the same bytes. Plain values, copied
// across; the receiver owns its copy.

#include <optional>
#include <string>
#include <vector>

namespace tq {

// One file to identify.
struct IdentifyFileInput {
  std::string key;        // the caller's key of the row; the answer for this file carries it back
  std::string file_name;  // the row's display name
  std::string text;       // the text of the file's first pages (the app sends at most 12 000 characters)
  std::optional<std::string> account_id;  // the row's client, when one is picked; empty counts as none
};

// Why a candidate matched: `kind` in the service's vocabulary, `label` ready to show (a
// business number ending, an addressee).
struct IdentifyReason {
  std::string kind;
  std::string label;

  friend bool operator==(const IdentifyReason&, const IdentifyReason&) = default;
};

// A client the document could belong to, one the staff member may file documents for.
struct IdentifyCandidate {
  std::string account_id;
  std::string name;
  std::string confidence;  // "sure", "likely" or "possible"
  std::vector<IdentifyReason> reasons;

  friend bool operator==(const IdentifyCandidate&, const IdentifyCandidate&) = default;
};

// The service's answer for one file.
struct IdentifyResult {
  std::string key;                                  // the key of the file this answers
  std::vector<IdentifyCandidate> candidates;        // in the service's order
  std::optional<std::string> auto_fill_account_id;  // only for a row without a client yet
  std::optional<std::string> suggested_name;
  std::string name_status;  // "suggested", "not_confident", "unavailable" or "off"

  friend bool operator==(const IdentifyResult&, const IdentifyResult&) = default;
};

// Whether the client already holds a document with these bytes, and where. The other fields
// are passed as the service sent them, also when `exists` is false.
struct DuplicateResult {
  bool exists = false;
  std::optional<std::string> name;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> created_at;  // when it was uploaded, ISO 8601 as the service sent it

  friend bool operator==(const DuplicateResult&, const DuplicateResult&) = default;
};

}  // namespace tq
