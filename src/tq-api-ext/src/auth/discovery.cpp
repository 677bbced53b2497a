/*
 * Decides which sign-in issuer to use and whether the endpoints it publishes are acceptable.
 * choose_issuer weighs the API's hint against the configured issuer, under the firm's host rule if
 * there is one, and answers with an issuer or an IssuerRefusal. validate_endpoints then holds a
 * discovery document to https and to the origins of the issuer and the API. A refusal travels
 * onward as an ApiError, from which is_issuer_moved recognises the moved case again, so the
 * refresh code can sign out.
 */
#include "tq/api/auth/discovery.hpp"

#include <algorithm>
#include <vector>

#include "auth_log.hpp"
#include "url_text.hpp"

namespace tq::api {

namespace {

using detail::auth_log;

// Quoted with backslash escapes, as a debugging form shows text.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// http_origin serialises the scheme in lower case, so the spelling in the input does not matter.
// Text without an http or https origin counts as not https.
bool is_https(std::string_view url) { return http_origin(url).value_or("").starts_with("https://"); }

// Whether the https host of `url` passes `allows` (a name under the firm's rule).
template <class Allows>
bool host_allowed(std::string_view url, Allows allows) {
  const auto domain = https_domain_of(url);
  return domain && allows(*domain);
}

IssuerRefusal unconfirmed(std::string why) { return IssuerRefusal(IssuerRefusal::Unconfirmed{std::move(why)}); }

std::expected<std::string, IssuerRefusal> choose_for_firm(const std::optional<std::string>& hint,
                                                          std::string_view configured, const FirmHostRule& rule) {
  // Two strictnesses: firm_host also accepts the firm's custom hosts, while fleet_host does not
  // and serves only the case of a hint that is not https.
  const auto firm_host = [&](std::string_view host) { return rule.allows_host_or_custom(host); };
  const auto fleet_host = [&](std::string_view host) { return rule.allows_host(host); };
  const std::string not_a_host = std::string(configured) + " is not a host of firm " + rule.slug();
  // With no hint, or one that agrees, only the configured issuer is left to check. The comparison
  // is by exact text, so both sides need their trailing slashes removed beforehand.
  if (!hint || *hint == configured) {
    if (host_allowed(configured, firm_host)) return std::string(configured);
    const std::string_view opening =
        hint ? "the api agrees; the configured issuer " : "no hint from the api; the configured issuer ";
    return std::unexpected(unconfirmed(std::string(opening) + not_a_host));
  }
  if (is_https(*hint)) {
    if (host_allowed(*hint, firm_host)) return *hint;
    auth_log().warn("oidc discovery: the api names " + *hint + ", not " + std::string(configured) + ": firm " +
                    rule.slug() + " moved its address");
    // An https hint outside the rule is a refusal of its own kind, not a fallback to the
    // configured issuer: during a refresh it leads to sign-out, where Unconfirmed only returns an
    // error.
    return std::unexpected(IssuerRefusal(IssuerRefusal::Moved{*hint}));
  }
  auth_log().warn("oidc discovery hint REFUSED (not https): " + *hint);
  // After a hint that is not https, the configured issuer must pass the narrower rule; a custom
  // host has no agreeing hint to support it and is refused.
  if (host_allowed(configured, fleet_host)) return std::string(configured);
  return std::unexpected(unconfirmed("a downgraded hint " + *hint + " and a custom configured issuer " +
                                     std::string(configured) + ": neither is used"));
}

// The first failure of one endpoint, if it has one.
std::optional<std::string> endpoint_failure(std::string_view name, std::string_view value,
                                            const std::vector<std::string>& origins) {
  const std::string label = std::string(name);
  const auto scheme = detail::scheme_of(value);
  if (!scheme) return label + " is not a URL: " + std::string(value);
  if (*scheme != "https") return label + " is not https: " + std::string(value);
  const auto origin = http_origin(value);
  if (!origin) return label + " has no usable origin: " + std::string(value);
  if (std::ranges::find(origins, *origin) == origins.end()) {
    return label + " is on " + *origin + ", which is neither the issuer nor the api origin";
  }
  return std::nullopt;
}

}  // namespace

Endpoints Endpoints::defaults(std::string_view issuer) {
  const std::string base = detail::without_trailing_slashes(issuer);
  return Endpoints{base + "/auth", base + "/token", base + "/device/auth", base + "/token/revocation"};
}

std::string_view IssuerRefusal::message() const {
  return std::holds_alternative<Moved>(reason_) ? kMovedMessage : kUnconfirmedMessage;
}

std::string IssuerRefusal::debug_text() const {
  if (const auto* moved = std::get_if<Moved>(&reason_)) {
    return "Moved { api_issuer: " + debug_quoted(moved->api_issuer) + " }";
  }
  return "Unconfirmed { why: " + debug_quoted(std::get<Unconfirmed>(reason_).why) + " }";
}

// is_issuer_moved compares this text, so the message must be wrapped unchanged, without prefix or
// source.
ApiError IssuerRefusal::to_api_error() const { return ApiError::other(WrappedError(std::string(message()))); }

// An ApiError keeps only the text of what it wraps, and the Moved refusal is the one error
// whose text is this sentence.
bool is_issuer_moved(const ApiError& error) {
  const auto* other = error.get_if<ApiError::Other>();
  return other != nullptr && other->error.message() == IssuerRefusal::kMovedMessage && other->error.source() == nullptr;
}

std::expected<std::string, IssuerRefusal> choose_issuer(std::optional<std::string_view> hint,
                                                        std::string_view configured,
                                                        const std::optional<FirmHostRule>& rule) {
  // An empty hint names no issuer: it counts as none.
  std::optional<std::string> trimmed;
  if (hint && !hint->empty()) trimmed = detail::without_trailing_slashes(*hint);
  // A hint made only of slashes is empty after trimming and also counts as none.
  if (trimmed && trimmed->empty()) trimmed.reset();
  if (rule) return choose_for_firm(trimmed, configured, *rule);
  // Without a firm rule there is no refusal: an https hint wins, and otherwise the configured
  // issuer is returned.
  if (trimmed && is_https(*trimmed)) return *trimmed;
  return std::string(configured);
}

std::expected<void, std::string> validate_endpoints(std::string_view issuer, std::string_view api_base_url,
                                                    const Endpoints& endpoints) {
  std::vector<std::string> origins;
  const auto issuer_origin = http_origin(issuer);
  if (!issuer_origin) return std::unexpected("issuer is not a URL: " + std::string(issuer));
  origins.push_back(*issuer_origin);
  // An API address without a usable origin is not an error; it leaves the issuer's origin as the
  // only one allowed.
  if (auto api_origin = http_origin(api_base_url)) origins.push_back(std::move(*api_origin));

  auto failure = endpoint_failure("authorization_endpoint", endpoints.authorization_endpoint, origins);
  // Each check runs only while none has failed, so the first failure is the one reported. The two
  // optional endpoints are checked only when present.
  if (!failure) failure = endpoint_failure("token_endpoint", endpoints.token_endpoint, origins);
  if (!failure && endpoints.device_authorization_endpoint) {
    failure = endpoint_failure("device_authorization_endpoint", *endpoints.device_authorization_endpoint, origins);
  }
  if (!failure && endpoints.revocation_endpoint) {
    failure = endpoint_failure("revocation_endpoint", *endpoints.revocation_endpoint, origins);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace tq::api
