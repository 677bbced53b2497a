/*
 * Gives every kind of ApiError its one-line text and sorts foreign error codes and exceptions into
 * kinds. to_string visits the variant and overload resolution picks the text_of for the
 * alternative held, so a new alternative needs its own overload here before the visit compiles.
 */
#include "tq/api/api_error.hpp"

#include <filesystem>

namespace tq::api {

namespace {

std::string text_of(const ApiError::DeviceRevoked&) {
  return "device revoked \u2014 full local wipe required";
}
std::string text_of(const ApiError::Unauthenticated&) { return "not authenticated"; }
// The service's words are for the host to show; the text stays the same with or without them.
std::string text_of(const ApiError::NotRegistered&) { return "this device is not registered"; }
std::string text_of(const ApiError::AnchorExpired&) {
  return "sync anchor expired \u2014 full re-enumeration required";
}
std::string text_of(const ApiError::Network& e) { return "transport: " + e.message; }
std::string text_of(const ApiError::Refused& e) { return e.message; }
// With seq 7, reason "gap" and anchor 5 this reads "sync stalled at seq 7: gap (anchor held at
// 5)".
std::string text_of(const ApiError::SyncStalled& e) {
  return "sync stalled at seq " + std::to_string(e.seq) + ": " + e.reason + " (anchor held at " +
         std::to_string(e.anchor) + ")";
}
std::string text_of(const ApiError::ScanPending& e) {
  return "upload " + e.upload_id + " is still being scanned (" + e.status +
         ") \u2014 resume this session, never re-upload";
}
// The detail follows the status with no separator, so whoever fills it supplies any leading space
// or punctuation.
std::string text_of(const ApiError::UploadEnded& e) {
  return "upload " + e.upload_id + " was " + e.status + e.detail;
}
std::string text_of(const ApiError::Conflict& e) { return "conflict: " + e.message; }
std::string text_of(const ApiError::Http& e) {
  return "http " + std::to_string(e.status) + ": " + e.body;
}
std::string text_of(const ApiError::Integrity& e) {
  return "integrity check failed: expected " + e.expected + ", got " + e.got;
}
std::string text_of(const ApiError::Io& e) { return "io: " + e.message; }
std::string text_of(const ApiError::Keyring& e) { return "keyring: " + e.message; }
std::string text_of(const ApiError::Other& e) { return e.error.message(); }

}  // namespace

ApiError ApiError::from(const std::error_code& error) { return io(error.message()); }

// File system errors are picked out first, since the general branch would file them as Other. They
// keep their what() text alone: the Io kind has no chain, so exceptions nested in one are not
// carried along.
ApiError ApiError::from(const std::exception& error) {
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return io(error.what());
  return other(WrappedError::from_exception(error));
}

std::string ApiError::to_string() const {
  return std::visit([](const auto& alternative) { return text_of(alternative); }, variant_);
}

std::optional<std::uint16_t> ApiError::http_status() const {
  if (const auto* refusal = get_if<Http>()) return refusal->status;
  return std::nullopt;
}

// Starts one link below the Other error, whose own message to_string already gives. The pointer
// refers into this object and must not outlive it.
const WrappedError* ApiError::source() const {
  if (const auto* other = std::get_if<Other>(&variant_)) return other->error.source();
  return nullptr;
}

}  // namespace tq::api
