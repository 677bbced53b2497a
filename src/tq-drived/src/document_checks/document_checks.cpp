/*
 * Puts two questions about documents to the service, each as a callable that the gateway runs with
 * the clients it supplies. Identification first tidies its files into one request and hands back
 * only the results; the duplicate check returns the gateway's answer untouched.
 */
#include "tq/drived/document_checks.hpp"

#include <utility>

#include "session/guard_gateway.hpp"

namespace tq::drived {

namespace {

using api::ApiError;

// An empty client id is no client: the service would otherwise look for a client of that id.
api::IdentifyRequest identify_request(std::vector<api::IdentifyFile> files) {
  for (auto& file : files) {
    if (file.account_id && file.account_id->empty()) file.account_id.reset();
  }
  return api::IdentifyRequest{std::move(files)};
}

}  // namespace

Task<std::expected<std::vector<api::IdentifyResult>, ApiError>> DocumentChecks::identify_documents(
    std::vector<api::IdentifyFile> files) {
  auto request = identify_request(std::move(files));
  const auto identify = [&](const ServiceClients& clients) { return clients.documents.identify(std::move(request)); };
  auto answered = co_await gateway_.call(identify);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  co_return std::move(answered->results);
}

Task<std::expected<api::DuplicateResult, ApiError>> DocumentChecks::duplicate_document(std::string account_id,
                                                                                       std::string sha256_hex) {
  // Capturing by reference holds across the await because both strings are parameters kept in this
  // coroutine's frame, which outlives the gateway call.
  const auto check = [&](const ServiceClients& clients) {
    return clients.documents.duplicate(std::move(account_id), std::move(sha256_hex));
  };
  co_return co_await gateway_.call(check);
}

}  // namespace tq::drived
