#pragma once

// The error of every service call in the core: transport, sign-in, credential store, device
// registration and the API clients. A plain value that owns its texts; it moves cheaply between
// tasks and threads and is never shared. The exported boundary turns it into tq::FfiError.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "tq/api/wrapped_error.hpp"

namespace tq::api {

class ApiError {
 public:
  struct DeviceRevoked {
    friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
  };
  struct Unauthenticated {
    friend bool operator==(const Unauthenticated&, const Unauthenticated&) = default;
  };
  struct NotRegistered {
    std::optional<std::string> message;  // the service's words, when it gave any
    friend bool operator==(const NotRegistered&, const NotRegistered&) = default;
  };
  struct AnchorExpired {
    friend bool operator==(const AnchorExpired&, const AnchorExpired&) = default;
  };
  // The HTTP client could not send, receive or decode; also a few internal failures that the
  // caller should treat the same way.
  struct Network {
    std::string message;
    friend bool operator==(const Network&, const Network&) = default;
  };
  // A refusal meant for the user, already worded as a whole sentence.
  struct Refused {
    std::string message;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct SyncStalled {
    std::int64_t seq = 0;
    std::string reason;
    std::int64_t anchor = 0;
    friend bool operator==(const SyncStalled&, const SyncStalled&) = default;
  };
  struct ScanPending {
    std::string upload_id;
    std::string status;
    friend bool operator==(const ScanPending&, const ScanPending&) = default;
  };
  struct UploadEnded {
    std::string upload_id;
    std::string status;
    std::string detail;  // empty, or " — " and the service's failure detail
    friend bool operator==(const UploadEnded&, const UploadEnded&) = default;
  };
  struct Conflict {
    std::string message;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct Http {
    std::uint16_t status = 0;
    std::string body;  // as received, possibly empty
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Integrity {
    std::string expected;
    std::string got;
    friend bool operator==(const Integrity&, const Integrity&) = default;
  };
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Keyring {
    std::string message;
    friend bool operator==(const Keyring&, const Keyring&) = default;
  };
  struct Other {
    WrappedError error;
    friend bool operator==(const Other&, const Other&) = default;
  };

  // The order is shared with every table that lists the variants.
  using Variant = std::variant<DeviceRevoked, Unauthenticated, NotRegistered, AnchorExpired,
                               Network, Refused, SyncStalled, ScanPending, UploadEnded, Conflict,
                               Http, Integrity, Io, Keyring, Other>;

  enum class Kind {
    DeviceRevoked,
    Unauthenticated,
    NotRegistered,
    AnchorExpired,
    Network,
    Refused,
    SyncStalled,
    ScanPending,
    UploadEnded,
    Conflict,
    Http,
    Integrity,
    Io,
    Keyring,
    Other,
  };

  explicit ApiError(Variant variant) : variant_(std::move(variant)) {}
  // From one of the variant structs, so that `return ApiError::Http{404, body};` reads as it
  // should.
  template <class Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, ApiError> &&
             !std::is_same_v<std::remove_cvref_t<Alternative>, Variant> &&
             std::is_constructible_v<Variant, Alternative &&>)
  ApiError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  static ApiError device_revoked() { return DeviceRevoked{}; }
  static ApiError unauthenticated() { return Unauthenticated{}; }
  static ApiError not_registered(std::optional<std::string> message = std::nullopt) {
    return NotRegistered{std::move(message)};
  }
  static ApiError anchor_expired() { return AnchorExpired{}; }
  // Also the conversion of an HTTP client failure: the client's text for it.
  static ApiError network(std::string message) { return Network{std::move(message)}; }
  static ApiError refused(std::string message) { return Refused{std::move(message)}; }
  static ApiError sync_stalled(std::int64_t seq, std::string reason, std::int64_t anchor) {
    return SyncStalled{seq, std::move(reason), anchor};
  }
  static ApiError scan_pending(std::string upload_id, std::string status) {
    return ScanPending{std::move(upload_id), std::move(status)};
  }
  static ApiError upload_ended(std::string upload_id, std::string status, std::string detail) {
    return UploadEnded{std::move(upload_id), std::move(status), std::move(detail)};
  }
  static ApiError conflict(std::string message) { return Conflict{std::move(message)}; }
  static ApiError http(std::uint16_t status, std::string body) {
    return Http{status, std::move(body)};
  }
  static ApiError integrity(std::string expected, std::string got) {
    return Integrity{std::move(expected), std::move(got)};
  }
  static ApiError io(std::string message) { return Io{std::move(message)}; }
  static ApiError keyring(std::string message) { return Keyring{std::move(message)}; }
  static ApiError other(WrappedError error) { return Other{std::move(error)}; }

  // An operating-system error: Io with its text.
  static ApiError from(const std::error_code& error);
  // A file-system exception becomes Io with its text; any other exception is carried whole,
  // with its nested causes, as Other.
  static ApiError from(const std::exception& error);

  Kind kind() const { return static_cast<Kind>(variant_.index()); }
  const Variant& variant() const& { return variant_; }
  Variant&& variant() && { return std::move(variant_); }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

  // The status of an Http refusal; none for every other variant.
  std::optional<std::uint16_t> http_status() const;

  // The display text.
  std::string to_string() const;
  // The error behind this one: for Other the wrapped error's own source (not the wrapped
  // error itself); null for every other variant.
  const WrappedError* source() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;

 private:
  Variant variant_;
};

// Errors travel through expected<> values and across tasks by move.
static_assert(std::is_nothrow_move_constructible_v<ApiError>);

}  // namespace tq::api
