/*
 * Creates a signature request through the guarded gateway and, when asked to, sends it in a second
 * call. The input is built in full before the first call, so a signer that cannot be used leaves
 * nothing on the server. After a failed send the request still exists there as a draft, and the
 * error text says so unless the error concerns the session.
 */
#include "tq/drived/signature_requests.hpp"

#include <utility>

#include "session/guard_gateway.hpp"

namespace tq::drived {

namespace {

using api::ApiError;

std::expected<api::SignatureRequestInput, ApiError> request_input(SignatureRequestAsk ask) {
  api::SignatureRequestInput input{.document_id = std::move(ask.document_id),
                                   .fields = std::move(ask.fields),
                                   .message = std::move(ask.message),
                                   .reminders_enabled = ask.reminders.enabled};
  for (const auto& choice : ask.signers) {
    auto signer = api::signer_input(choice);
    if (!signer) return std::unexpected(std::move(signer.error()));
    input.signers.push_back(std::move(*signer));
  }
  // With reminders off, the interval and the maximum keep their defaults.
  if (ask.reminders.enabled) {
    input.reminder_interval_days = ask.reminders.interval_days;
    input.reminder_max = ask.reminders.max_count;
  }
  return input;
}

// The caller must see these as they are: each asks the front end to act on the session.
bool concerns_the_session(const ApiError& error) {
  const auto kind = error.kind();
  return kind == ApiError::Kind::DeviceRevoked || kind == ApiError::Kind::Unauthenticated ||
         kind == ApiError::Kind::NotRegistered;
}

ApiError draft_left(ApiError error) {
  // Rewrapping would replace the kind with a refusal, and the caller could no longer tell that the
  // session needs attention.
  if (concerns_the_session(error)) return error;
  return ApiError::refused(error.to_string() +
                           " (your request was saved as a draft \u2014 fix the problem and send it from the hub)");
}

}  // namespace

Task<std::expected<std::string, ApiError>> SignatureRequests::request_signature(SignatureRequestAsk ask) {
  // Read now, because the next line moves ask away.
  const bool send = ask.send;
  auto input = request_input(std::move(ask));
  if (!input) co_return std::unexpected(std::move(input.error()));
  // Capturing by reference works since input outlives the awaited call in this coroutine's frame.
  const auto create = [&](const ServiceClients& clients) { return clients.panel.create_signature_request(*input); };
  auto created = co_await gateway_.call(create);
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (!send) co_return std::move(created->id);
  const auto send_it = [&](const ServiceClients& clients) {
    return clients.panel.send_signature_request(created->id);
  };
  auto sent = co_await gateway_.call(send_it);
  // The id is not answered on this path, and asking again would create a second request, so the
  // message has to mention the draft.
  if (!sent) co_return std::unexpected(draft_left(std::move(sent.error())));
  co_return std::move(created->id);
}

}  // namespace tq::drived
