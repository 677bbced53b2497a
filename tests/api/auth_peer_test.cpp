// Browser sign-in and refresh against real peers: the OpenID Connect provider from tests/peers
// (oidc-provider on Node.js), the test browser put first on PATH as xdg-open, and the Secret
// Service of tests/support/with-secret-service. Sign-ins against the fake firm's own
// authorization endpoint check what the browser and the token endpoint receive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/platform/keychain_login_store.hpp>
#include <tq/testing/fake_firm.hpp>
#include <tq/testing/log_capture.hpp>
#include <tq/testing/oidc_provider.hpp>
#include <tq/testing/test_ca.hpp>

#include <future>

#include "auth_testing.hpp"
#include "auth_token_server.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/pkce.hpp"
#include "tq/api/token_store.hpp"
#include "tq/base/sha256.hpp"
#include "parts/core_parts.hpp"
#include "tq/drived/core.hpp"

namespace tq::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;
using tq::testing::FakeFirm;
using tq::testing::LogCapture;
using tq::testing::OidcProvider;
using tq::testing::OidcProviderOptions;
using tq::testing::RecordedRequest;
using tq::testing::Reply;

// The variables every process of these tests reads: set once, before any thread starts.
class PeerEnvironment : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test of the whole executable, so the test CA and the
  // test browser also apply to tests of the same executable that never mention this class.
  void SetUp() override {
    tq::testing::trust_test_ca();
    tq::testing::use_test_browser();
  }
};
// Registration happens while globals are initialised, which is before the tests run, and
// GoogleTest takes ownership of the object, so it must not be deleted here. The constant only
// gives the call a place to run.
const auto* const kPeerEnvironment = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

// GET /me on the fake firm answers 401 for `expired` bearer tokens and 200 for any other.
void serve_me(FakeFirm& firm, std::function<bool(const std::string& bearer)> expired) {
  // The handler outlives this call, so the predicate is moved into it. Whatever the predicate
  // captures by reference has to stay alive for as long as requests to /me can arrive.
  firm.handle("GET", "/me", [expired = std::move(expired)](const RecordedRequest& request) {
    const auto authorization = request.header("Authorization").value_or("");
    // Drops the seven characters of "Bearer ", so "Bearer abc" becomes "abc". The minimum keeps
    // substr from throwing when the header is absent or shorter: an empty header gives substr(0),
    // which is an empty bearer.
    if (expired(authorization.substr(std::min<std::size_t>(authorization.size(), 7)))) {
      return Reply::json(401, "{}");
    }
    return Reply::json(200, R"({"ok":true})");
  });
}

std::expected<nlohmann::json, ApiError> call_me(const Transport& transport) {
  // The request is passed as a function that makes it, not as a finished request, so that it can
  // be made a second time with the new bearer after a 401.
  return run_on_runtime(
      transport.send_json<nlohmann::json>([transport] { return transport.request(base::http::Method::get, "/me"); }));
}

// A core's sign-in holder against the real provider; the fake firm is the firm's API.
class ProviderTest : public ::testing::Test {
 protected:
  // The entry lives in the Secret Service and not in this fixture, so it would outlast the test if
  // it were not deleted here.
  void TearDown() override { delete_in(config.credential_scope); }

  // Leaves `auth` ready for use; until then it is null, so a test has to call this before
  // sign_in() or refresh(). The issuer and client id are only known once the provider runs, and
  // they must be in `config` before the Auth is built from it.
  void start(OidcProviderOptions options) {
    provider = std::make_unique<OidcProvider>(std::move(options));
    config.oidc_issuer = provider->issuer();
    config.oidc_client_id = provider->options().client_id;
    auth = std::make_shared<Auth>(config, transport, quick_settings());
  }

  AuthState sign_in() {
    auto signed_in = run_on_runtime(auth->sign_in());
    // Throws because ASSERT macros need a function that returns void. The exception ends the test
    // and carries the reason, so that later checks do not run without a session.
    if (!signed_in) throw std::runtime_error("sign-in failed: " + signed_in.error().to_string());
    return *signed_in;
  }
  // An empty optional means that no token is stored. A failed read throws from value() and cannot
  // be mistaken for that.
  std::optional<std::string> stored() { return get_in(config.credential_scope).value(); }
  std::expected<void, ApiError> refresh() { return run_on_runtime(auth->refresh()); }

  // The order of the members matters: `config` and `transport` are initialised from `api` and
  // `data`, and destruction in reverse order lets the Auth go before the servers and the folder it
  // works with.
  FakeFirm api;
  TempFolder data;
  Config config = config_for(api.base_url(), data.path());
  Transport transport{api.base_url()};
  std::unique_ptr<OidcProvider> provider;
  std::shared_ptr<Auth> auth;
};

// Expected from the real provider and from the fake token server alike, so both have to name the
// same person.
const AuthState kSignedInPat{true, "Pat Example", "pat@example.test"};

TEST_F(ProviderTest, SignsInThroughTheProviderAndSurvivesAnExpiredAccessToken) {
  const OidcProvider real_provider;
  api.always("GET", "/auth/discovery",
             Reply::json(200, nlohmann::json{{"issuer", real_provider.issuer()},
                                             {"clientId", real_provider.options().client_id}}
                                  .dump()));
  // Both configured values are wrong on purpose. The sign-in can only succeed with the issuer and
  // client id that the firm serves at /auth/discovery.
  config.oidc_issuer = "https://127.0.0.1:9";
  config.oidc_client_id = "not-the-client";
  const auto core = drived::Core::create(config).value();

  EXPECT_EQ(run_on_runtime(core->parts().auth->sign_in()), kSignedInPat);
  const auto signed_in_bearer = core->parts().transport.access_token().value();
  // The refresh token is in the Secret Service, where another process finds it.
  auto store = platform::LoginKeychainStore::create().value();
  const auto first_refresh_token = store.entry(config.credential_scope.service, config.credential_scope.account)
                                       .get_password()
                                       .value();
  ASSERT_TRUE(first_refresh_token.has_value());

  // Refusing only the bearer of the sign-in makes the first GET /me answer 401 and the repeat,
  // sent after the core's own refresh, answer 200. Those are the two requests counted below.
  serve_me(api, [&](const std::string& bearer) { return bearer == signed_in_bearer; });
  core->parts().transport.set_device_id("device-1");
  const auto me = call_me(core->parts().transport);
  ASSERT_TRUE(me.has_value()) << me.error().to_string();

  const auto calls = api.requests_for("GET", "/me");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + signed_in_bearer);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer " + core->parts().transport.access_token().value());
  EXPECT_NE(core->parts().transport.access_token(), signed_in_bearer);
  EXPECT_NE(stored(), first_refresh_token) << "the provider rotates the refresh token";
  EXPECT_EQ(core->parts().auth->auth_state(), kSignedInPat);
}

TEST_F(ProviderTest, FallsBackToTheLegacyLayoutWhenTheProviderHasNoDiscoveryDocument) {
  LogCapture log("tq_api_ext::auth");
  start({.legacy_layout = true});
  EXPECT_EQ(sign_in(), kSignedInPat);
  EXPECT_TRUE(stored().has_value());
  EXPECT_THAT(log.lines(spdlog::level::warn),
              ElementsAre("oidc discovery unavailable at " + provider->issuer() + " \u2014 using the legacy layout",
                          "oidc discovery unavailable at " + provider->issuer() + " \u2014 using the legacy layout"))
      << "discovered again for the code exchange, since the legacy layout is not kept";
}

TEST_F(ProviderTest, EachRefreshRotatesTheStoredToken) {
  start({});
  sign_in();
  // Both lists start with the tokens of the sign-in, so two rounds give three entries and the loop
  // below compares entry 1 with 0 and entry 2 with 1.
  std::vector<std::optional<std::string>> refresh_tokens{stored()};
  std::vector<std::optional<std::string>> access_tokens{transport.access_token()};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(refresh());
    refresh_tokens.push_back(stored());
    access_tokens.push_back(transport.access_token());
  }
  for (std::size_t i = 1; i < refresh_tokens.size(); ++i) {
    EXPECT_TRUE(refresh_tokens[i].has_value());
    EXPECT_NE(refresh_tokens[i], refresh_tokens[i - 1]);
    EXPECT_NE(access_tokens[i], access_tokens[i - 1]);
  }
}

TEST_F(ProviderTest, ARefusedStoredTokenSignsOut) {
  start({});
  sign_in();
  // The provider refuses this token, and the store still holds the same one afterwards. No other
  // process can have replaced it, so the refresh ends the session instead of trying again.
  ASSERT_TRUE(set_in(config.credential_scope, "never-issued-by-the-provider"));
  EXPECT_EQ(refresh().error(), ApiError::unauthenticated());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(transport.access_token(), std::nullopt);
  EXPECT_EQ(auth->auth_state(), AuthState{});
  EXPECT_FALSE(std::filesystem::exists(data.path() / "identity.json"));
}

TEST_F(ProviderTest, ARefusedTokenThatAnotherProcessAlreadyReplacedIsRetriedWithTheNewOne) {
  LogCapture log("tq_api_ext::auth");
  start({});
  sign_in();
  // Only the stored copy is overwritten below. The provider has not seen this token redeemed, so
  // it still accepts it when the retry presents it.
  const auto valid = stored().value();
  ASSERT_TRUE(set_in(config.credential_scope, "stale-token"));
  // The order of these steps decides what is tested. The hold is set before the refresh starts,
  // and the wait returns once the request with "stale-token" has arrived. Only then may the valid
  // token be stored; any earlier, the refresh could read it at once and would never be refused.
  provider->hold_next_token_request();
  auto refreshed = base::spawn_future(auth->refresh());
  provider->wait_for_held_token_request();
  // Another process stores the token it holds while ours is being refused.
  ASSERT_TRUE(set_in(config.credential_scope, valid));
  provider->release_token_request();

  const auto outcome = refreshed.get();
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The retry redeemed the valid token and stored its successor, so neither earlier value may
  // remain.
  EXPECT_NE(stored(), valid);
  EXPECT_NE(stored(), "stale-token");
  EXPECT_THAT(log.lines(spdlog::level::info),
              ElementsAre("refresh: our token was superseded by another process \u2014 retrying with the rotated one"));
}

// The fake firm as the sign-in server, with the legacy layout: GET /auth redirects the browser
// to the loopback listener with the code and the state it chooses.
class BrowserSignInTest : public ::testing::Test {
 protected:
  void TearDown() override { delete_in(config.credential_scope); }

  // Answers the authorization request with `code` and the state `state_of` makes of the one
  // received.
  void authorize_with(std::string code, std::function<std::string(const std::string&)> state_of) {
    firm.handle("GET", "/auth", [code = std::move(code), state_of = std::move(state_of)](const RecordedRequest& asked) {
      // The code and the state are put into the Location header without percent-encoding, so tests
      // must choose values that need none. A request that lacks redirect_uri or state makes at()
      // throw.
      const auto query = form_of(asked.query());
      return Reply{.status = 302,
                   .headers = {{"Location", query.at("redirect_uri") + "?code=" + code + "&state=" +
                                                state_of(query.at("state"))}}};
    });
  }

  FakeFirm firm;
  TempFolder data;
  Config config = config_for(firm.base_url(), data.path());
  Transport transport{firm.base_url()};
  std::shared_ptr<Auth> auth = std::make_shared<Auth>(config, transport, quick_settings());
};

TEST_F(BrowserSignInTest, SendsPkceThroughTheBrowserAndRedeemsTheCodeWithItsVerifier) {
  // The second argument is the refresh token the server accepts and the third the code. This test
  // redeems only the code.
  TokenServer server(firm, "refresh-unused", "the-code");
  authorize_with("the-code", [](const std::string& state) { return state; });

  EXPECT_EQ(run_on_runtime(auth->sign_in()), kSignedInPat);
  const auto authorization = firm.requests_for("GET", "/auth").at(0);
  // Checked on the raw query, because the plus signs between the scopes are gone once form_of has
  // decoded it.
  EXPECT_THAT(std::string(authorization.query()), HasSubstr("&scope=openid+profile+email+offline_access&"));
  const auto asked = form_of(authorization.query());
  const auto redeemed = form_of(firm.requests_for("POST", "/token").at(0).body);
  EXPECT_EQ(asked.at("client_id"), "desktop-test");
  EXPECT_EQ(asked.at("response_type"), "code");
  EXPECT_EQ(asked.at("code_challenge_method"), "S256");
  // The verifier is random, so the test derives the challenge again from the verifier that reached
  // the token endpoint. Equality shows that the browser and the code exchange used the same pair.
  EXPECT_EQ(asked.at("code_challenge"), Pkce::from_verifier(redeemed.at("code_verifier")).challenge);
  EXPECT_THAT(asked.at("redirect_uri"), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/callback"));
  // OAuth requires the code to be redeemed with the very redirect address it was requested for,
  // including the port, which differs from run to run.
  EXPECT_EQ(redeemed.at("redirect_uri"), asked.at("redirect_uri"));
  EXPECT_EQ(redeemed.at("code"), "the-code");
  EXPECT_EQ(redeemed.at("grant_type"), "authorization_code");
  EXPECT_EQ(asked.at("state").size(), 43u);
  EXPECT_EQ(transport.access_token(), "access-1");
  EXPECT_EQ(get_in(config.credential_scope).value(), "refresh-1");
}

TEST_F(BrowserSignInTest, ARedirectWithAnotherStateFailsTheSignIn) {
  TokenServer server(firm, "refresh-unused", "the-code");
  authorize_with("the-code", [](const std::string&) { return "forged"; });
  EXPECT_EQ(run_on_runtime(auth->sign_in()).error(), ApiError::network("auth state mismatch"));
  // The state is compared before the code is used, so a mismatch sends no token request and stores
  // nothing.
  EXPECT_TRUE(firm.requests_for("POST", "/token").empty());
  EXPECT_EQ(get_in(config.credential_scope).value(), std::nullopt);
}

}  // namespace
}  // namespace tq::api
