#pragma once

// The one error type that crosses the exported interface. The host decides from the kind alone
// what to do next: wipe its view, sign the user out, stop retrying, or retry later.

#include <expected>
#include <optional>
#include <stdexcept>
#include <string>

#include "tq/export.hpp"

namespace tq {

class TQ_EXPORT FfiError {
 public:
  // The order is part of the interface.
  enum class Kind {
    DeviceRevoked,    // the service revoked this device; local state is already wiped
    Unauthenticated,  // no usable session: sign in again
    NotRegistered,    // signed in, but this Mac is not a registered device
    AnchorExpired,    // the Drive sync anchor is too old: enumerate again from scratch
    Conflict,         // someone else changed the document first; never retried
    Rejected,         // a permanent refusal the user must act on
    Failed,           // anything retryable
  };

  static FfiError device_revoked() { return FfiError(Kind::DeviceRevoked, std::nullopt); }
  static FfiError unauthenticated() { return FfiError(Kind::Unauthenticated, std::nullopt); }
  static FfiError not_registered(std::optional<std::string> words) {
    return FfiError(Kind::NotRegistered, std::move(words));
  }
  static FfiError anchor_expired() { return FfiError(Kind::AnchorExpired, std::nullopt); }
  static FfiError conflict(std::string message) { return FfiError(Kind::Conflict, std::move(message)); }
  static FfiError rejected(std::string message) { return FfiError(Kind::Rejected, std::move(message)); }
  static FfiError failed(std::string message) { return FfiError(Kind::Failed, std::move(message)); }

  Kind kind() const { return kind_; }
  // The variant's message: the service's words for NotRegistered (when it gave any), the
  // text for Conflict, Rejected and Failed, none for the others.
  const std::optional<std::string>& message() const { return message_; }
  // The display text.
  std::string to_string() const;

  friend bool operator==(const FfiError&, const FfiError&) = default;

 private:
  FfiError(Kind kind, std::optional<std::string> message)
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::optional<std::string> message_;
};

template <class T>
using Result = std::expected<T, FfiError>;

// Stored in an asynchronous call's future when something other than an FfiError ended the call
// (a fault inside the core); its text is the fault's, or "Unknown panic!" when it had none.
class TQ_EXPORT UnexpectedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tq
