// Request building, the device header and the checks made before anything is sent.

#include "tq/api/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using base::http::Method;
using base::http::Request;
using testing::TransportTest;
using tq::testing::Reply;
namespace http = base::http;

// Checks what Transport puts into a request and what it refuses to send. Some tests look at an
// unsent request through pending() or build(); those on TransportTest send through send_with and
// then read what the fake firm received. The access token and device id are shared between copies
// of a Transport and can be set on a const one, which several tests use by setting a value on one
// copy and observing it on another. A request with a token but no known device is stopped before
// sending, unless it is the device registration.
std::string url_of(const Transport& transport, std::string_view path) {
  return transport.request(Method::get, path).pending().url;
}

TEST(TransportRequest, JoinsBaseAndPathWithExactlyOneSlash) {
  // Slashes are trimmed on both sides of the joint, at the end of the base and at the start of the
  // path. The rest of the path, such as an escaped %2F in the query, is left as it is.
  EXPECT_EQ(url_of(Transport("https://api.example/v1///"), "//me"), "https://api.example/v1/me");
  EXPECT_EQ(url_of(Transport("https://api.example"), "me?x=1"), "https://api.example/me?x=1");
  EXPECT_EQ(url_of(Transport("https://api.example/"), "/drive/changes?anchor=%2F"),
            "https://api.example/drive/changes?anchor=%2F");
  EXPECT_EQ(Transport("https://api.example/v1//").base_url(), "https://api.example/v1");
}

TEST(TransportRequest, CarriesTheBearerTokenWhenOneIsSetEvenAnEmptyOne) {
  const Transport transport("https://api.example");
  EXPECT_EQ(http::find_header(transport.request(Method::get, "/me").pending().headers, "Authorization"), std::nullopt);

  transport.set_access_token("tok-1");
  const Transport copy = transport;
  EXPECT_EQ(http::find_header(copy.request(Method::get, "/me").pending().headers, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(http::find_header(copy.request_long(Method::post, "/documents/identify").pending().headers, "Authorization"),
            "Bearer tok-1");

  // An empty token is still a token: the header is sent as "Bearer " with nothing after the space.
  // Only nullopt removes it, and the change made on the copy shows on the original.
  copy.set_access_token("");
  EXPECT_EQ(transport.access_token(), "");
  EXPECT_EQ(http::find_header(transport.request(Method::get, "/me").pending().headers, "Authorization"), "Bearer ");

  transport.set_access_token(std::nullopt);
  EXPECT_EQ(copy.access_token(), std::nullopt);
}

TEST(TransportRequest, UsesItsOwnClientsWithTheServicesSettings) {
  TransportSettings settings;
  const Transport transport("https://api.example", settings);
  const auto standard = transport.request(Method::get, "/me").client();
  const auto slow = transport.request_long(Method::post, "/documents/identify").client();
  EXPECT_EQ(standard->settings().read_timeout, std::chrono::seconds(60));
  // The long client waits 1200 seconds for a read, twenty times the standard 60; the settings
  // compared in the loop below are the same for the three clients.
  EXPECT_EQ(slow->settings().read_timeout, std::chrono::seconds(1200));
  for (const auto& client : {standard, slow, transport.plain_client()}) {
    EXPECT_EQ(client->settings().user_agent, "tq-core/0.7.8");
    EXPECT_EQ(client->settings().connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(client->settings().tcp_keepalive, std::chrono::seconds(30));
    EXPECT_EQ(client->settings().idle_connection_lifetime, std::chrono::seconds(90));
    EXPECT_TRUE(client->settings().default_headers.empty());
  }
  EXPECT_EQ(transport.plain_client()->settings().read_timeout, std::chrono::seconds(60));
}

TEST(AccessTokenFromEnvironment, TakesOnlyASetValidNonEmptyValue) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  // The value is taken untrimmed, so a single space counts as a token. The byte 0xFF makes the
  // text invalid UTF-8, which is treated like an unset variable.
  const std::vector<Case> cases = {
      {"tok-\xc3\xa9", "tok-\xc3\xa9"}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"tok-\xff", std::nullopt},
      {" ", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      setenv("TQ_ACCESS_TOKEN", c.value->c_str(), 1);
    } else {
      unsetenv("TQ_ACCESS_TOKEN");
    }
    EXPECT_EQ(access_token_from_environment(), c.token);
  }
  // The environment belongs to the whole process, so the last case's value would otherwise stay
  // visible to later tests.
  unsetenv("TQ_ACCESS_TOKEN");
}

TEST(BearerOf, TakesTheRestOfAnExactBearerHeader) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> token;
  };
  // The prefix is "Bearer" and exactly one space, in that letter case. "Bearer  two" therefore
  // keeps its second space in the token, and "Bearer" alone does not match. A tab inside the token
  // is accepted, bytes outside ASCII are not.
  const std::vector<Case> cases = {
      {"Bearer abc", "abc"},   {"Bearer ", ""},          {"Bearer  two", " two"}, {"Bearer a\tb", "a\tb"},
      {"bearer abc", std::nullopt}, {"Bearer", std::nullopt}, {"Basic abc", std::nullopt},
      {"Bearer \xc3\xa9", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    Request request{.url = "https://api.example/me"};
    if (c.header) request.headers.emplace_back("Authorization", *c.header);
    EXPECT_EQ(bearer_of(request), c.token);
  }
}

TEST(RefuseUnregistered, AllowsOnlyTheRegistrationWithATokenAndNoDevice) {
  struct Case {
    std::string base;
    Method method;
    std::string path;
    bool allowed;
  };
  // The path is judged relative to the base and without its query. With the base /v1, the path
  // /v1/desktop/devices leads to /v1/v1/desktop/devices and is refused. A trailing slash or
  // another method is refused as well.
  const std::vector<Case> cases = {
      {"https://api.example", Method::get, "/me", false},
      {"https://api.example", Method::post, "/desktop/devices", true},
      {"https://api.example", Method::get, "/desktop/devices", false},
      {"https://api.example", Method::post, "/desktop/devices/", false},
      {"https://api.example", Method::post, "/desktop/devices?x=1", true},
      {"https://api.example/v1/", Method::post, "/desktop/devices", true},
      {"https://api.example/v1", Method::post, "/v1/desktop/devices", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.path);
    const Transport transport(c.base);
    transport.set_access_token("tok");
    auto request = transport.request(c.method, c.path).build();
    ASSERT_TRUE(request.has_value());
    const auto verdict = transport.refuse_unregistered(*request);
    EXPECT_EQ(verdict.has_value(), c.allowed);
    if (!verdict) {
      EXPECT_EQ(verdict.error(), ApiError::not_registered());
    }
  }
}

TEST(RefuseUnregistered, PassesRequestsWithoutTokenAndAnyOnceADeviceIsKnown) {
  const Transport transport("https://api.example");
  auto anonymous = transport.request(Method::get, "/me").build();
  EXPECT_TRUE(transport.refuse_unregistered(*anonymous).has_value());

  transport.set_access_token("tok");
  transport.set_device_id("dev-1\n");  // not sendable, but known
  auto signed_in = transport.request(Method::get, "/me").build();
  EXPECT_TRUE(transport.refuse_unregistered(*signed_in).has_value());
}

TEST_F(TransportTest, BothApiClientsSendTheDeviceHeaderOnceItIsSet) {
  firm.always("GET", "/v1/me", Reply::json(200, "{}"));
  firm.always("POST", "/v1/documents/identify", Reply::json(200, "{}"));
  // Copied before the device id is set, so the id given to this copy must reach the original
  // through shared state.
  const Transport copy = transport;

  ASSERT_TRUE(send(Method::get, "/me").has_value());
  copy.set_device_id("dev-42");
  ASSERT_TRUE(send(Method::get, "/me").has_value());
  // The fixture's send() builds its requests with request(), so reaching the long client takes a
  // callable of its own.
  auto slow = [t = transport] { return t.request_long(Method::post, "/documents/identify"); };
  ASSERT_TRUE(testing::run_on_runtime(transport.send_with(slow, Transport::Attempts::once)).has_value());

  const auto me = firm.requests_for("GET", "/v1/me");
  EXPECT_EQ(me.at(0).header("X-Desktop-Device"), std::nullopt);
  EXPECT_EQ(me.at(1).header("X-Desktop-Device"), "dev-42");
  EXPECT_EQ(firm.requests_for("POST", "/v1/documents/identify").at(0).header("X-Desktop-Device"), "dev-42");
  EXPECT_EQ(transport.device_id(), "dev-42");
}

TEST_F(TransportTest, ADeviceIdThatCannotBeAHeaderIsKeptButNotSent) {
  firm.always("GET", "/v1/me", Reply::json(200, "{}"));
  // With a token set, the requests below pass the registration check only because a device id is
  // known, even one that cannot be sent.
  transport.set_access_token("tok");
  // The explicit length keeps the NUL and the x after it; built from the literal alone, the string
  // would end at "dev", which is a valid header value.
  for (const std::string& id : std::vector<std::string>{"dev-1\n", std::string("dev\0x", 5), "dev\x7f"}) {
    transport.set_device_id(id);
    ASSERT_TRUE(send(Method::get, "/me").has_value());
    EXPECT_EQ(transport.device_id(), id);
  }
  for (const auto& sent : firm.requests()) EXPECT_EQ(sent.header("X-Desktop-Device"), std::nullopt);
  // A tab is the one control character tried here that may stand in a header value, so this id is
  // sent.
  transport.set_device_id("dev\tok");
  ASSERT_TRUE(send(Method::get, "/me").has_value());
  EXPECT_EQ(firm.requests().back().header("X-Desktop-Device"), "dev\tok");
}

TEST_F(TransportTest, WithATokenAndNoDeviceNothingButTheRegistrationIsSent) {
  firm.always("POST", "/v1/desktop/devices", Reply::json(201, R"({"id":"d"})"));
  transport.set_access_token("tok");

  const auto me = send(Method::get, "/me");
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error(), ApiError::not_registered());
  EXPECT_TRUE(firm.requests().empty());

  const auto registration = send(Method::post, "/desktop/devices", Transport::Attempts::once);
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(firm.requests().size(), 1u);
}

TEST_F(TransportTest, ABaseUrlThatIsNotHttpsIsRefusedWithoutAConnectionOrRetry) {
  // The port is the fake firm's own, so a request sent in spite of the plain http scheme could
  // show up in firm.requests().
  const Transport plain("http://127.0.0.1:" + std::to_string(firm.port()), testing::shortened_settings());
  const auto outcome = testing::run_on_runtime(
      plain.send_with([plain] { return plain.request(Method::get, "/me"); }, Transport::Attempts::up_to_five));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ApiError::Kind::Network);
  EXPECT_TRUE(firm.requests().empty());
}

TEST_F(TransportTest, ARequestThatCannotBeBuiltIsANetworkErrorWithoutRetry) {
  transport.set_access_token("line\nbreak");
  // With a device known, the registration check cannot be what stops this request; the line break
  // in the token is.
  transport.set_device_id("dev-1");
  const auto outcome = send(Method::get, "/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ApiError::Kind::Network);
  // The token must not leak into the error text. The leading :: is needed because plain testing
  // means tq::api::testing inside this namespace.
  EXPECT_THAT(outcome.error().to_string(), ::testing::Not(::testing::HasSubstr("line")));
  EXPECT_TRUE(firm.requests().empty());
}

}  // namespace
}  // namespace tq::api
