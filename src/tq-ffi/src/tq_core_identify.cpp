// The upload panel's questions before a row is filed: identification and the duplicate check.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/document_checks.hpp"

namespace tq {

namespace {

// Carries the upload panel's two questions to the core and rebuilds the answers. Identification
// converts in both directions: the files on the way in, then results, their candidates and the
// candidates' reasons on the way out. The duplicate check sends two strings and rebuilds one flat
// answer. Several types have the same name in tq and in api, so the api:: prefix is what tells the
// core's type from the host's.
api::IdentifyFile identify_file(IdentifyFileInput input) {
  return api::IdentifyFile{.key = std::move(input.key),
                           .file_name = std::move(input.file_name),
                           .text = std::move(input.text),
                           .account_id = std::move(input.account_id)};
}

// The unqualified type is the host's and the parameter is the core's; dropping the prefix would
// make this convert a type to itself.
IdentifyReason identify_reason(api::IdentifyReason reason) {
  return IdentifyReason{.kind = std::move(reason.kind), .label = std::move(reason.label)};
}

IdentifyCandidate identify_candidate(api::IdentifyCandidate candidate) {
  return IdentifyCandidate{
      .account_id = std::move(candidate.account_id),
      .name = std::move(candidate.name),
      .confidence = std::move(candidate.confidence),
      .reasons = detail::each_converted<IdentifyReason>(std::move(candidate.reasons), &identify_reason)};
}

IdentifyResult identify_result(api::IdentifyResult result) {
  // The key is passed through unchanged, as it is in identify_file. auto_fill_account_id is taken
  // from the core and not chosen here from the candidates.
  return IdentifyResult{
      .key = std::move(result.key),
      .candidates = detail::each_converted<IdentifyCandidate>(std::move(result.candidates), &identify_candidate),
      .auto_fill_account_id = std::move(result.auto_fill_account_id),
      .suggested_name = std::move(result.suggested_name),
      .name_status = std::move(result.name_status)};
}

std::vector<IdentifyResult> identify_results(std::vector<api::IdentifyResult> results) {
  return detail::each_converted<IdentifyResult>(std::move(results), &identify_result);
}

DuplicateResult duplicate_result(api::DuplicateResult result) {
  // The remaining fields are carried over whatever exists says, so the host should read that flag
  // first.
  return DuplicateResult{.exists = result.exists,
                         .name = std::move(result.name),
                         .folder_id = std::move(result.folder_id),
                         .folder_name = std::move(result.folder_name),
                         .created_at = std::move(result.created_at)};
}

}  // namespace

std::future<Result<std::vector<IdentifyResult>>> TqCore::identify_documents(std::vector<IdentifyFileInput> files) {
  // The files are converted before the core is called, because identify_documents there takes its
  // own IdentifyFile type.
  auto asked = detail::each_converted<api::IdentifyFile>(std::move(files), &identify_file);
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->document_checks().identify_documents(std::move(asked)), &identify_results));
}

std::future<Result<DuplicateResult>> TqCore::duplicate_document(std::string account_id, std::string sha256_hex) {
  // Account first, hash second: both are strings, so a swap would compile. The hash is not
  // computed or checked here.
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->document_checks().duplicate_document(std::move(account_id), std::move(sha256_hex)),
                        &duplicate_result));
}

}  // namespace tq
