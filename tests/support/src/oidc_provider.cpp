#include <tq/testing/oidc_provider.hpp>
#include <tq/testing/test_ca.hpp>

#include <cstdlib>
#include <vector>

namespace tq::testing {
namespace {

std::vector<std::string> provider_arguments(const OidcProviderOptions& options) {
  const auto& ca = TestCa::instance();
  std::vector<std::string> arguments = {
      "--cert", ca.server_certificate().string(),
      "--key", ca.server_key().string(),
      "--client-id", options.client_id,
      "--host", options.host,
      "--issuer", options.issuer_path.empty() ? "/" : options.issuer_path,
      "--access-ttl", std::to_string(options.access_token_ttl.count()),
      "--refresh-ttl", std::to_string(options.refresh_token_ttl.count()),
      "--subject", options.subject,
      "--name", options.name,
      "--email", options.email,
  };
  if (options.legacy_layout) arguments.emplace_back("--legacy");
  return arguments;
}

}  // namespace

OidcProvider::OidcProvider(OidcProviderOptions options)
    : options_(std::move(options)), peer_("oidc-provider", "oidc/provider.mjs", provider_arguments(options_)) {
  const std::string line = peer_.wait_for_line("port ");
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

std::string OidcProvider::issuer() const {
  return "https://" + options_.host + ":" + std::to_string(port_) + options_.issuer_path;
}

std::string OidcProvider::authorization_endpoint() const {
  return issuer() + (options_.legacy_layout ? "/auth" : "/oidc/authorize");
}

std::string OidcProvider::token_endpoint() const {
  return issuer() + (options_.legacy_layout ? "/token" : "/oidc/token");
}

void OidcProvider::hold_next_token_request() {
  peer_.send("hold");
  wait_for_line("armed");
}

void OidcProvider::wait_for_held_token_request() { wait_for_line("held"); }

void OidcProvider::release_token_request() { peer_.send("release"); }

void OidcProvider::wait_for_line(const std::string& expected) {
  while (peer_.read_line() != expected) {
  }
}

std::filesystem::path test_browser_folder() { return peers_folder() / "browser" / "bin"; }

void use_test_browser() {
  const char* path = std::getenv("PATH");
  const std::string value = test_browser_folder().string() + (path != nullptr ? std::string(":") + path : "");
  setenv("PATH", value.c_str(), 1);
}

}  // namespace tq::testing
