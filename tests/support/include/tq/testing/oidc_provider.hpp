#pragma once

// The OpenID Connect provider of the sign-in tests: the npm package oidc-provider, run with the
// machine's Node.js from tests/peers, on 127.0.0.1 (or the address given) with a TLS
// certificate of the TestCa. Clients must trust the TestCa (trust_test_ca).
//
// One public client (PKCE S256 required, redirects to http://127.0.0.1:<any port>/callback,
// authorization_code and refresh_token grants, refresh tokens rotated at every use). The one
// staff member signs in and consents without a form, so the test browser (use_test_browser)
// only follows redirects; its ID token carries the configured name and e-mail.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tq/testing/node_peer.hpp"

namespace tq::testing {

struct OidcProviderOptions {
  std::string client_id = "tq-desktop-test";
  // No discovery document (404); the endpoints at the fixed layout under the issuer ("/auth",
  // "/token", "/token/revocation"). Otherwise the endpoints live under "/oidc/..." and only
  // discovery names them.
  bool legacy_layout = false;
  // Where it listens (an IPv4 address the TestCa's certificate names), and the path under
  // "https://<host>:<port>" at which the issuer lies and everything is served ("" or "/oidc").
  std::string host = "127.0.0.1";
  std::string issuer_path{};
  std::chrono::seconds access_token_ttl{3600};
  std::chrono::seconds refresh_token_ttl{86400};
  std::string subject = "staff-1";
  std::string name = "Pat Example";
  std::string email = "pat@example.test";
};

class OidcProvider {
 public:
  // Starts the provider and waits until it listens. Throws std::runtime_error when it cannot
  // (Node.js missing, tests/peers not installed by scripts/setup, the provider exiting).
  explicit OidcProvider(OidcProviderOptions options = {});
  OidcProvider(const OidcProvider&) = delete;
  OidcProvider& operator=(const OidcProvider&) = delete;
  // Stops the provider; a held token request is dropped.
  ~OidcProvider() = default;

  const OidcProviderOptions& options() const { return options_; }
  std::uint16_t port() const { return port_; }
  // "https://<host>:<port>" and the issuer path, without a trailing "/".
  std::string issuer() const;
  std::string authorization_endpoint() const;
  std::string token_endpoint() const;

  // Makes the provider hold the next token request until release_token_request(); returns
  // once the provider has taken the order. For a test that must act while the core waits for
  // a token answer.
  void hold_next_token_request();
  // Returns once a token request is being held.
  void wait_for_held_token_request();
  void release_token_request();

 private:
  // Reads the provider's protocol lines until `expected`; other lines are its notices.
  void wait_for_line(const std::string& expected);

  OidcProviderOptions options_;
  NodePeer peer_;
  std::uint16_t port_ = 0;
};

// The folder holding the test browser as "xdg-open": a Node.js program that follows the URL
// through the provider's redirects and then requests the loopback redirect once. It trusts the
// bundle named by SSL_CERT_FILE. When TQ_BROWSER_LOG names a file, it appends every URL opened.
std::filesystem::path test_browser_folder();

// Puts test_browser_folder() first on PATH. Call it before any thread reads the environment.
void use_test_browser();

}  // namespace tq::testing
