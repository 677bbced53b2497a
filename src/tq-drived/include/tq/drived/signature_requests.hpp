#pragma once

// Signature requests from the upload panel: the request is created as a prepared draft and,
// when asked, sent at once. The two are separate calls, and a refused send says that the
// draft exists and is to be fixed and sent from the hub.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/panel/signature_request.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class GuardGateway;

struct SignatureReminders {
  bool enabled = false;
  // Sent, unchecked, only when enabled.
  std::int32_t interval_days = 0;
  std::int32_t max_count = 0;
};

struct SignatureRequestAsk {
  std::string document_id{};
  std::vector<api::SignerChoice> signers{};
  std::vector<api::FieldInput> fields{};
  std::optional<std::string> message{};
  SignatureReminders reminders{};
  bool send = false;
};

class SignatureRequests {
 public:
  explicit SignatureRequests(GuardGateway& gateway) : gateway_(gateway) {}

  // The created request's id. The first signer that cannot be converted refuses the call
  // before any request. Both calls pass the guard and are never repeated. A failed send is
  // ApiError::Refused with the draft note, except a revoked device, a lost sign-in and an
  // unregistered device, which come back as they are so that the caller reacts to them.
  Task<std::expected<std::string, api::ApiError>> request_signature(SignatureRequestAsk ask);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived
