// Choosing the sign-in server: the API's hint against the configured issuer and the firm's host
// rule, the endpoints' origins, and Auth::resolved against the fake firm.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/log_capture.hpp>
#include <tq/testing/test_ca.hpp>

#include "auth_testing.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/discovery.hpp"

namespace tq::api {
namespace {

using namespace testing;
using ::testing::Each;
using ::testing::ElementsAre;
using tq::testing::FakeFirm;
using tq::testing::LogCapture;
using tq::testing::Reply;

constexpr std::string_view kFleet = "fleet.example";

// Builds the rule for the firm acme. In the cases below it accepts acme.fleet.example and
// acme-auth.fleet.example, and also the hosts passed in here.
std::optional<FirmHostRule> acme(std::vector<std::string> custom_hosts = {}) {
  return FirmHostRule::create("acme", kFleet)->with_custom_hosts(custom_hosts);
}

// What choose_issuer decided, as text: the issuer, or the refusal's debugging form.
std::string decision(std::optional<std::string_view> hint, std::string_view configured,
                     const std::optional<FirmHostRule>& rule) {
  auto chosen = choose_issuer(hint, configured, rule);
  // Acceptance and refusal both end up as text, so one table can hold either; the prefix keeps a
  // refusal from being mistaken for an issuer.
  return chosen ? *chosen : "refused " + chosen.error().debug_text();
}

TEST(ChooseIssuer, ASingleFirmCoreTakesAnHttpsHintAndOtherwiseItsOwnIssuer) {
  // Without a firm rule the host of an https hint is not restricted, and its trailing slashes are
  // cut off. A hint that is absent, empty, plain http or not a URL leaves the configured issuer in
  // place.
  const std::string configured = "https://login.velmora.example";
  EXPECT_EQ(decision(std::nullopt, configured, std::nullopt), configured);
  EXPECT_EQ(decision("", configured, std::nullopt), configured);
  EXPECT_EQ(decision("http://login.other.example", configured, std::nullopt), configured);
  EXPECT_EQ(decision("https://login.other.example//", configured, std::nullopt), "https://login.other.example");
  EXPECT_EQ(decision("not a url", configured, std::nullopt), configured);
}

TEST(ChooseIssuer, AFirmBoundCoreAcceptsOnlyTheFirmsHosts) {
  struct Case {
    std::optional<std::string_view> hint;
    std::string_view configured;
    std::optional<FirmHostRule> rule;
    std::string expected;
  };
  // An https hint on one of the firm's hosts is taken, but a foreign host, an explicit port or
  // user information makes it Moved. Without a usable hint the configured issuer is used if it is
  // the firm's own. After a downgraded hint a custom host is not enough for that, which gives
  // Unconfirmed. A hint equal to a configured issuer outside the firm is Unconfirmed too and not
  // Moved, because the two addresses agree.
  const Case cases[] = {
      {std::nullopt, "https://acme.fleet.example", acme(), "https://acme.fleet.example"},
      {"https://acme.fleet.example/", "https://acme.fleet.example", acme(), "https://acme.fleet.example"},
      {"https://acme-auth.fleet.example", "https://acme.fleet.example", acme(), "https://acme-auth.fleet.example"},
      {"https://login.acme-cpa.example", "https://acme.fleet.example", acme({"login.acme-cpa.example"}),
       "https://login.acme-cpa.example"},
      {"https://login.elsewhere.example", "https://acme.fleet.example", acme(),
       R"(refused Moved { api_issuer: "https://login.elsewhere.example" })"},
      {"https://acme-auth.fleet.example:8443", "https://acme.fleet.example", acme(),
       R"(refused Moved { api_issuer: "https://acme-auth.fleet.example:8443" })"},
      {"https://user@acme-auth.fleet.example", "https://acme.fleet.example", acme(),
       R"(refused Moved { api_issuer: "https://user@acme-auth.fleet.example" })"},
      {"http://acme-auth.fleet.example", "https://acme-auth.fleet.example", acme(), "https://acme-auth.fleet.example"},
      {"http://acme-auth.fleet.example", "https://login.acme-cpa.example", acme({"login.acme-cpa.example"}),
       "refused Unconfirmed { why: \"a downgraded hint http://acme-auth.fleet.example and a custom configured "
       "issuer https://login.acme-cpa.example: neither is used\" }"},
      {std::nullopt, "https://login.other.example", acme(),
       "refused Unconfirmed { why: \"no hint from the api; the configured issuer https://login.other.example is not "
       "a host of firm acme\" }"},
      {"https://login.other.example", "https://login.other.example", acme(),
       "refused Unconfirmed { why: \"the api agrees; the configured issuer https://login.other.example is not a "
       "host of firm acme\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decision(c.hint, c.configured, c.rule), c.expected) << "hint " << c.hint.value_or("(none)");
  }
}

TEST(ChooseIssuer, LogsAMoveAndADowngradedHint) {
  LogCapture log("tq_api_ext::auth");
  // The results are dropped on purpose, as only the log matters here. The first call ends in a
  // refusal, while the second falls back to the configured issuer and still leaves a warning.
  static_cast<void>(choose_issuer("https://login.elsewhere.example", "https://acme.fleet.example", acme()));
  static_cast<void>(choose_issuer("http://acme-auth.fleet.example", "https://acme.fleet.example", acme()));
  EXPECT_THAT(log.lines(spdlog::level::warn),
              ElementsAre("oidc discovery: the api names https://login.elsewhere.example, not "
                          "https://acme.fleet.example: firm acme moved its address",
                          "oidc discovery hint REFUSED (not https): http://acme-auth.fleet.example"));
}

TEST(IssuerRefusal, ShowsItsMessageAndIsRecognisedAsAMoveOnlyWhenItIsOne) {
  const IssuerRefusal moved(IssuerRefusal::Moved{"https://x.example"});
  const IssuerRefusal unconfirmed(IssuerRefusal::Unconfirmed{"why"});
  EXPECT_EQ(moved.to_api_error().to_string(), "Your firm\u2019s sign-in address has changed. Sign in again.");
  EXPECT_EQ(unconfirmed.to_api_error().to_string(),
            "Couldn\u2019t confirm your firm\u2019s sign-in address. Check this computer\u2019s connection and try "
            "again, or update the app.");
  EXPECT_TRUE(is_issuer_moved(moved.to_api_error()));
  EXPECT_FALSE(is_issuer_moved(unconfirmed.to_api_error()));
  // An ordinary refusal carrying the move message does not count as a move, so code that needs to
  // know must call is_issuer_moved and not compare texts.
  EXPECT_FALSE(is_issuer_moved(ApiError::refused(std::string(IssuerRefusal::kMovedMessage))));
}

TEST(HttpOrigin, GivesSchemeHostAndANonDefaultPort) {
  // The origin is normalised so that two spellings of one server compare equal: the host is
  // lower-cased, an international name becomes its xn-- form, and path, user information and
  // surrounding white space are dropped. A port goes only when it is the default of its own
  // scheme, so 443 stays on http. Other schemes, relative paths and ports above 65535 give no
  // origin.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://Login.Example.COM/path?q#f", "https://login.example.com"},
      {"https://login.example:443/x", "https://login.example"},
      {"https://login.example:8443/x", "https://login.example:8443"},
      {"http://login.example:80", "http://login.example"},
      {"http://login.example:443", "http://login.example:443"},
      {"https://user:pw@login.example/", "https://login.example"},
      {"https://127.0.0.1:9000/oidc", "https://127.0.0.1:9000"},
      {"https://[::1]:9000/", "https://[::1]:9000"},
      {"https://b\u00fccher.example/", "https://xn--bcher-kva.example"},
      {"  https://login.example/\n", "https://login.example"},
      {"ftp://login.example/", std::nullopt},
      {"https://login.example:70000/", std::nullopt},
      {"/relative/path", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(http_origin(url), origin) << url;
}

TEST(ValidateEndpoints, AcceptsTheIssuersAndTheApisOriginAndNamesTheFirstBadEndpoint) {
  const std::string issuer = "https://login.example";
  const std::string api = "https://api.example/v1";
  // The device and revocation endpoints are optional, and leaving them out is valid, as the first
  // case shows.
  const auto endpoints = [](std::string authorization, std::string token, std::optional<std::string> device = {},
                            std::optional<std::string> revocation = {}) {
    return Endpoints{std::move(authorization), std::move(token), std::move(device), std::move(revocation)};
  };
  // Endpoints are compared by origin, so a different port on the issuer's own host is refused like
  // a foreign host. An endpoint may lie on either the issuer's or the api's origin, and the two
  // can be mixed within one document.
  const std::pair<Endpoints, std::string> cases[] = {
      {endpoints("https://login.example/auth", "https://api.example/token"), "valid"},
      {endpoints("https://login.example/auth", "https://login.example/token", std::nullopt,
                 "https://login.example/revoke"),
       "valid"},
      {endpoints("https://login.example/auth", "https://third.example/token"),
       "token_endpoint is on https://third.example, which is neither the issuer nor the api origin"},
      {endpoints("http://login.example/auth", "https://login.example/token"),
       "authorization_endpoint is not https: http://login.example/auth"},
      {endpoints("https://login.example/auth", "::"), "token_endpoint is not a URL: ::"},
      {endpoints("https://login.example/auth", "https://login.example/token", "https://other.example/device"),
       "device_authorization_endpoint is on https://other.example, which is neither the issuer nor the api origin"},
      {endpoints("https://login.example/auth", "https://login.example/token", std::nullopt,
                 "https://login.example:8443/revoke"),
       "revocation_endpoint is on https://login.example:8443, which is neither the issuer nor the api origin"},
  };
  for (const auto& [given, expected] : cases) {
    const auto valid = validate_endpoints(issuer, api, given);
    // A success carries no text of its own, so the word "valid" stands for it in the table.
    EXPECT_EQ(valid ? "valid" : valid.error(), expected);
  }
  // The issuer has to parse as well: without a scheme it has no origin that the endpoints could be
  // compared with.
  EXPECT_EQ(validate_endpoints("login.example", api, endpoints("https://login.example/a", "https://login.example/t"))
                .error(),
            "issuer is not a URL: login.example");
}

TEST(EndpointsDefaults, LieUnderTheIssuer) {
  // The slashes at the end of the issuer are removed before the paths are added; otherwise the
  // result would hold "//auth".
  EXPECT_EQ(Endpoints::defaults("https://login.example//"),
            (Endpoints{"https://login.example/auth", "https://login.example/token", "https://login.example/device/auth",
                       "https://login.example/token/revocation"}));
}

// Auth::resolved against the fake firm, which serves both the API and the issuer.
class ResolvedTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. Trust has to be in place before any request, since
  // the fake firm is reached over https.
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  // Runs the coroutine to its end before returning, so a test can make one call after another and
  // count the requests in between.
  std::expected<Resolved, ApiError> resolve(Auth& auth) { return run_on_runtime(auth.resolved()); }

  std::unique_ptr<Auth> auth_with(Config config) {
    // Has to come before the next line, which moves config away.
    Transport transport(config.api_base_url);
    return std::make_unique<Auth>(std::move(config), std::move(transport), quick_settings());
  }

  void serve_hint(const nlohmann::json& hint) { firm.always("GET", "/auth/discovery", Reply::json(200, hint.dump())); }

  FakeFirm firm;
  testing::TempFolder data;
  // Initialised from firm, so it must stay declared after it: members are constructed in the order
  // of their declaration.
  std::string issuer = firm.base_url();
};

TEST_F(ResolvedTest, UsesAValidDocumentAndKeepsIt) {
  // The slash added to the issuer must be gone from the result, which is compared with the bare
  // address.
  serve_hint({{"issuer", issuer + "/"}, {"clientId", "from-the-api"}});
  firm.always("GET", "/.well-known/openid-configuration", Reply::json(200, discovery_document(issuer)));
  auto config = config_for(firm.base_url(), data.path());
  // Points away from the fake firm, so a result that names the firm's address can only come from
  // the hint.
  config.oidc_issuer = "https://127.0.0.1:1";
  const auto auth = auth_with(config);

  // The client id is the hint's and not the built-in one. The device and revocation endpoints stay
  // empty because a valid document is not filled up from the defaults.
  const Resolved expected{issuer, "from-the-api", Endpoints{issuer + "/authorize", issuer + "/token", {}, {}}};
  EXPECT_EQ(resolve(*auth), expected);
  EXPECT_EQ(resolve(*auth), expected);
  // The first call makes both requests, one for the hint and one for the document, so a third
  // would mean that the second call went out again.
  EXPECT_EQ(firm.requests().size(), 2u) << "the second answer comes from the cache";
  const auto hint_requests = firm.requests_for("GET", "/auth/discovery");
  ASSERT_EQ(hint_requests.size(), 1u);
  EXPECT_EQ(hint_requests[0].target, "/auth/discovery?client=desktop");
  // The hint is needed to find out where to sign in, so the request for it has to work without a
  // token or a registered device.
  EXPECT_FALSE(hint_requests[0].header("Authorization").has_value());
  EXPECT_FALSE(hint_requests[0].header("X-Desktop-Device").has_value());
}

TEST_F(ResolvedTest, FallsBackToTheLegacyLayoutWithoutCachingIt) {
  LogCapture log("tq_api_ext::auth");
  // The extra slash on the base address must not reach the issuer or the endpoints derived from
  // it.
  const auto auth = auth_with(config_for(firm.base_url() + "/", data.path()));

  const Resolved legacy{issuer, std::string(kClientId), Endpoints::defaults(issuer)};
  EXPECT_EQ(resolve(*auth), legacy);
  EXPECT_EQ(resolve(*auth), legacy);
  // One request for each call: the fallback is not kept, so a document that becomes available
  // later can still be picked up by the same Auth.
  EXPECT_EQ(firm.requests_for("GET", "/.well-known/openid-configuration").size(), 2u);
  EXPECT_THAT(log.lines(spdlog::level::warn),
              Each("oidc discovery unavailable at " + issuer + " \u2014 using the legacy layout"));
}

TEST_F(ResolvedTest, TreatsEveryUnusableAnswerAsNoHintOrNoDocument) {
  // These arrive with status 200, so the content alone has to rule them out: nothing at all, an
  // object cut short, a number as the issuer, a repeated key, and text after a complete array.
  const std::string broken_bodies[] = {"", "{", R"({"issuer":1})", R"({"a":1,"a":2})", "[]x"};
  for (const auto& body : broken_bodies) {
    firm.always("GET", "/auth/discovery", Reply{.status = 200, .body = body});
    firm.always("GET", "/.well-known/openid-configuration", Reply{.status = 200, .body = body});
    // A new Auth for each body keeps anything remembered from one round out of the next.
    const auto auth = auth_with(config_for(firm.base_url(), data.path()));
    EXPECT_EQ(resolve(*auth), (Resolved{issuer, std::string(kClientId), Endpoints::defaults(issuer)})) << body;
  }
  firm.always("GET", "/auth/discovery", Reply::json(503, R"({"issuer":"https://other.example"})"));
  firm.always("GET", "/.well-known/openid-configuration", Reply::json(500, discovery_document(issuer)));
  EXPECT_EQ(resolve(*auth_with(config_for(firm.base_url(), data.path()))),
            (Resolved{issuer, std::string(kClientId), Endpoints::defaults(issuer)}));
}

TEST_F(ResolvedTest, KeepsTheConfiguredClientIdForAnEmptyOneAndReadsThePositionalForm) {
  // The array form gives the fields by position, here the issuer and then the client id. The empty
  // client id counts as not given, so kClientId stays.
  serve_hint(nlohmann::json::array({issuer, ""}));
  firm.always("GET", "/.well-known/openid-configuration",
              Reply::json(200, nlohmann::json::array({issuer + "/a", issuer + "/t", nullptr}).dump()));
  const auto auth = auth_with(config_for(firm.base_url(), data.path()));
  const Endpoints positional{issuer + "/a", issuer + "/t", {}, {}};
  EXPECT_EQ(resolve(*auth), (Resolved{issuer, std::string(kClientId), positional}));
}

TEST_F(ResolvedTest, RefusesADocumentWhoseEndpointLiesOnAThirdHost) {
  LogCapture log("tq_api_ext::auth");
  auto document = nlohmann::json::parse(discovery_document(issuer));
  document["token_endpoint"] = "https://third.example/token";
  firm.always("GET", "/.well-known/openid-configuration", Reply::json(200, document.dump()));
  const auto auth = auth_with(config_for(firm.base_url(), data.path()));

  // One bad endpoint discards the whole document. The authorization endpoint shows it: the
  // document says /authorize, but the result has the default /auth.
  EXPECT_EQ(resolve(*auth)->endpoints, Endpoints::defaults(issuer));
  // The refusal is logged first with its reason, then the general fallback message, so the log
  // tells a rejected document from one that could not be fetched.
  EXPECT_THAT(log.lines(spdlog::level::warn),
              ElementsAre("oidc discovery REFUSED at " + issuer +
                              ": token_endpoint is on https://third.example, which is neither the issuer nor the api "
                              "origin",
                          "oidc discovery unavailable at " + issuer + " \u2014 using the legacy layout"));
}

TEST_F(ResolvedTest, AcceptsEndpointsOnTheApisOrigin) {
  // A second server on its own port gives the issuer an origin different from the api's, though
  // both run on one machine.
  FakeFirm sign_in_server;
  const std::string other_issuer = sign_in_server.base_url();
  auto document = nlohmann::json::parse(discovery_document(other_issuer));
  // Only the token endpoint moves to the api; the authorization endpoint stays with the issuer, so
  // this one document uses both permitted origins.
  document["token_endpoint"] = firm.base_url() + "/token";
  sign_in_server.always("GET", "/.well-known/openid-configuration", Reply::json(200, document.dump()));
  auto config = config_for(firm.base_url(), data.path());
  config.oidc_issuer = other_issuer;

  // The temporary Auth lives until the end of this statement, which is long enough because resolve
  // has finished by then.
  const auto resolved = resolve(*auth_with(config));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->endpoints.token_endpoint, firm.base_url() + "/token");
}

TEST_F(ResolvedTest, AFirmBoundCoreRefusesAMovedIssuerAndCachesNothing) {
  LogCapture log("tq_api_ext::auth");
  serve_hint({{"issuer", "https://login.elsewhere.example"}});
  auto config = config_for(firm.base_url(), data.path());
  // This issuer would be accepted without a hint, so the refusal below is caused by the hint
  // alone.
  config.oidc_issuer = "https://acme.fleet.example";
  config.firm_rule = acme();
  const auto auth = auth_with(config);

  for (int call = 0; call < 2; ++call) {
    const auto resolved = resolve(*auth);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_TRUE(is_issuer_moved(resolved.error()));
  }
  // Two calls, two hint requests: a refusal is not remembered, so the next call asks the api
  // again.
  EXPECT_EQ(firm.requests_for("GET", "/auth/discovery").size(), 2u);
  // The text argument picks out the refusal lines, as the same log also receives the warning that
  // the firm moved.
  EXPECT_THAT(log.lines(spdlog::level::warn, "oidc issuer REFUSED"),
              Each(R"(oidc issuer REFUSED: Moved { api_issuer: "https://login.elsewhere.example" })"));
}

}  // namespace
}  // namespace tq::api
