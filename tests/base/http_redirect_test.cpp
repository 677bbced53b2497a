// Redirects: followed to https only, and credentials stay with the origin they were meant for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include <string>
#include <vector>

#include "http_test_support.hpp"
#include "tq/base/http/client.hpp"

namespace tq::base::http {
namespace {

using testing::send;
using tq::testing::FakeFirm;
using tq::testing::Reply;
using Kind = Failure::Kind;

// The location may be a full URL or just a path, which the client has to resolve against the URL
// it asked.
Reply redirect(int status, std::string location) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

// Credentials come from two places: the device header is a default of the client, the
// Authorization field belongs to the request. The tests check that both are treated alike when a
// redirect stays within the origin or leaves it.
class HttpRedirectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  static ClientSettings device_settings() {
    auto settings = testing::test_settings();
    settings.default_headers = {{"X-Desktop-Device", "dev-1"}};
    return settings;
  }

  // An empty body means no body at all, and then no Content-Type either.
  Request authorised(Method method, const std::string& target, std::string body = {}) const {
    Request request{.method = method, .url = api.base_url() + target, .headers = {{"Authorization", "Bearer secret"}}};
    if (!body.empty()) {
      request.body = std::move(body);
      request.headers.emplace_back("Content-Type", "application/json");
    }
    return request;
  }

  FakeFirm api;
  FakeFirm elsewhere;  // another port: another origin
  // Declared last, so it is destroyed before the two servers its connections lead to.
  const Client client{device_settings()};
};

TEST_F(HttpRedirectTest, ARedirectWithinTheOriginKeepsTheCredentials) {
  api.always("GET", "/v1/old", redirect(301, "/v1/new"));
  api.always("GET", "/v1/new", Reply{.status = 200, .body = "moved here"});

  const auto outcome = send(client, authorised(Method::get, "/v1/old"));

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->body, "moved here");
  // The outcome names the URL that finally answered, not the one that was asked for.
  EXPECT_EQ(outcome->url, api.base_url() + "/v1/new");
  const auto landed = api.requests_for("GET", "/v1/new").at(0);
  EXPECT_EQ(landed.header("Authorization"), "Bearer secret");
  EXPECT_EQ(landed.header("X-Desktop-Device"), "dev-1");
}

// Both servers are on the same host and differ in their port, which is enough to make another
// origin.
TEST_F(HttpRedirectTest, ARedirectToAnotherOriginCarriesNeitherTokenNorDeviceHeader) {
  api.always("GET", "/v1/file", redirect(302, elsewhere.base_url() + "/bucket/file?sig=1"));
  elsewhere.always("GET", "/bucket/file", Reply{.status = 200, .body = "bytes"});

  const auto outcome = send(client, authorised(Method::get, "/v1/file"));

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->body, "bytes");
  const auto landed = elsewhere.requests().at(0);
  EXPECT_EQ(landed.target, "/bucket/file?sig=1");
  EXPECT_EQ(landed.header("Authorization"), std::nullopt);
  EXPECT_EQ(landed.header("X-Desktop-Device"), std::nullopt);
  // The User-Agent says nothing secret and still goes along, so what is dropped are the
  // credentials and not all the client's fields.
  EXPECT_EQ(landed.header("User-Agent"), "tq-test/1");
}

// After 302 and 303 the POST becomes a GET without a body; 307 and 308 repeat the method and the
// body unchanged.
TEST_F(HttpRedirectTest, MethodAndBodyFollowTheRedirectStatus) {
  const std::string body = R"({"name":"x"})";
  struct Case {
    int status;
    const char* expected_method;
    std::string expected_body;
  };
  const std::vector<Case> cases = {{303, "GET", ""}, {302, "GET", ""}, {307, "POST", body}, {308, "POST", body}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string from = "/v1/create-" + std::to_string(c.status);
    const std::string to = "/v1/created-" + std::to_string(c.status);
    api.always("POST", from, redirect(c.status, to));
    api.always(c.expected_method, to, Reply{.status = 200});

    const auto outcome = send(client, authorised(Method::post, from, body));

    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, 200);
    const auto landed = api.requests_for(c.expected_method, to).at(0);
    EXPECT_EQ(landed.body, c.expected_body);
    // The Content-Type has to share the body's fate: a GET that lost its body must not go on
    // describing one.
    EXPECT_EQ(landed.header("Content-Type").has_value(), !c.expected_body.empty());
  }
}

// Three reasons to stop: a step down to plain http, a loop, and a location that is no valid URL
// because of the space in its host. Each is an error of kind redirect, so the caller is not handed
// the 302 as if it were the answer.
TEST_F(HttpRedirectTest, RedirectsThatMayNotBeFollowedFailAsRedirects) {
  api.always("GET", "/v1/to-http", redirect(302, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x"));
  api.always("GET", "/v1/loop", redirect(302, "/v1/loop"));
  api.always("GET", "/v1/garbage", redirect(302, "https://exa mple.com/"));

  for (const std::string target : {"/v1/to-http", "/v1/loop", "/v1/garbage"}) {
    SCOPED_TRACE(target);
    const auto outcome = send(client, authorised(Method::get, target));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::redirect);
  }
  // The plain http location pointed at this server, and the request must not have gone there with
  // its token.
  EXPECT_TRUE(elsewhere.requests().empty());
  // The first request and ten redirects, then the client gives up.
  EXPECT_EQ(api.requests_for("GET", "/v1/loop").size(), 11u);
}

// Without a Location there is nothing to follow, so the 302 is an ordinary response and keeps its
// body.
TEST_F(HttpRedirectTest, ARedirectWithoutLocationIsHandedBack) {
  api.always("GET", "/v1/odd", Reply{.status = 302, .body = "nowhere"});

  const auto outcome = send(client, authorised(Method::get, "/v1/odd"));

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->status, 302);
  EXPECT_EQ(outcome->body, "nowhere");
}

}  // namespace
}  // namespace tq::base::http
