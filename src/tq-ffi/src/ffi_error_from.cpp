/*
 * Sorts the core's errors into the kinds the host acts on, by whether trying again could help.
 * Errors that carry a message for the user keep it; the others take the error's display text.
 */
#include "ffi_error_from.hpp"

namespace tq {

namespace {

using api::ApiError;

constexpr std::uint16_t kTooManyRequests = 429;

// True for 400 to 499 except 429: a 404 is final and becomes Rejected, while 429 and 503 become
// Failed, which the host may retry.
bool is_client_refusal(std::uint16_t status) {
  return status >= 400 && status <= 499 && status != kTooManyRequests;
}

}  // namespace

FfiError ffi_error_from(ApiError error) {
  switch (error.kind()) {
    case ApiError::Kind::DeviceRevoked: return FfiError::device_revoked();
    case ApiError::Kind::Unauthenticated: return FfiError::unauthenticated();
    case ApiError::Kind::NotRegistered:
      return FfiError::not_registered(
          std::get<ApiError::NotRegistered>(std::move(error).variant()).message);
    case ApiError::Kind::AnchorExpired: return FfiError::anchor_expired();
    case ApiError::Kind::Refused:
      return FfiError::rejected(std::get<ApiError::Refused>(std::move(error).variant()).message);
    case ApiError::Kind::Conflict:
      return FfiError::conflict(std::get<ApiError::Conflict>(std::move(error).variant()).message);
    // An upload that has ended is final, so it goes out as Rejected and not as the retryable
    // Failed.
    case ApiError::Kind::UploadEnded: return FfiError::rejected(error.to_string());
    case ApiError::Kind::Http:
      if (is_client_refusal(error.get_if<ApiError::Http>()->status)) {
        return FfiError::rejected(error.to_string());
      }
      return FfiError::failed(error.to_string());
    case ApiError::Kind::Network:
    case ApiError::Kind::SyncStalled:
    case ApiError::Kind::ScanPending:
    case ApiError::Kind::Integrity:
    case ApiError::Kind::Io:
    case ApiError::Kind::Keyring:
    case ApiError::Kind::Other: return FfiError::failed(error.to_string());
  }
  // Catches a kind that matched no case above, and counts it as retryable.
  return FfiError::failed(error.to_string());
}

FfiError ffi_error_from(const api::WrappedError& error) {
  return FfiError::failed(error.message());
}

}  // namespace tq
