#pragma once

// Which OpenID Connect server signs the staff member in: the issuer the firm's API names or the
// configured one, the client id to use with it, and its endpoints from its discovery document
// or, when that is missing or unusable, at the fixed layout under the issuer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tq/api/api_error.hpp"
#include "tq/api/host_rules.hpp"

namespace tq::api {

// The endpoints of a sign-in server, as its OpenID configuration document names them.
struct Endpoints {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> device_authorization_endpoint;
  std::optional<std::string> revocation_endpoint;

  // The fixed layout under `issuer` (trailing "/" removed): "/auth", "/token", "/device/auth",
  // "/token/revocation".
  static Endpoints defaults(std::string_view issuer);

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// What the firm's API says about its sign-in server.
struct DiscoveryHint {
  std::optional<std::string> issuer;
  std::optional<std::string> client_id;
};

// The sign-in server to use: issuer without trailing "/", client id and endpoints.
struct Resolved {
  std::string issuer;
  std::string client_id;
  Endpoints endpoints;

  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// Why a firm-bound core refuses to use any sign-in server.
class IssuerRefusal {
 public:
  // The API names an https issuer that is no host of the firm: the firm moved its address.
  struct Moved {
    std::string api_issuer;
  };
  // Neither the API's issuer nor the configured one can be confirmed as the firm's.
  struct Unconfirmed {
    std::string why;
  };

  static constexpr std::string_view kMovedMessage = "Your firm\u2019s sign-in address has changed. Sign in again.";
  static constexpr std::string_view kUnconfirmedMessage =
      "Couldn\u2019t confirm your firm\u2019s sign-in address. Check this computer\u2019s connection and try "
      "again, or update the app.";

  explicit IssuerRefusal(std::variant<Moved, Unconfirmed> reason) : reason_(std::move(reason)) {}

  const std::variant<Moved, Unconfirmed>& reason() const { return reason_; }
  // The words for the staff member; they name neither field.
  std::string_view message() const;
  // The variant and its field, for the log: Moved { api_issuer: "https://…" }.
  std::string debug_text() const;
  // ApiError::Other carrying the message.
  ApiError to_api_error() const;

 private:
  std::variant<Moved, Unconfirmed> reason_;
};

// Whether `error` is the refusal of a sign-in server whose firm moved its address.
bool is_issuer_moved(const ApiError& error);

// The issuer to use: the API's hint or the configured issuer, by the firm's host rule when the
// core is bound to a firm. Logs the refusals it decides on.
std::expected<std::string, IssuerRefusal> choose_issuer(std::optional<std::string_view> hint,
                                                        std::string_view configured,
                                                        const std::optional<FirmHostRule>& rule);

// Success when every endpoint is an https URL on the issuer's origin or the API's; otherwise
// the reason, naming the first endpoint that fails.
std::expected<void, std::string> validate_endpoints(std::string_view issuer, std::string_view api_base_url,
                                                    const Endpoints& endpoints);

// The origin of an http or https URL with a host ("https://host" with ":port" only when it is
// not the scheme's default); none for anything else.
std::optional<std::string> http_origin(std::string_view url);

}  // namespace tq::api
