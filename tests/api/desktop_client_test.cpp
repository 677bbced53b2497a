// The device service client: its requests as sent and its replies as read.

#include "tq/api/desktop_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using testing::TransportTest;
using tq::testing::Reply;

class DesktopClientTest : public TransportTest {
 protected:
  // Tests start as a signed-in, registered device. Those about an unregistered device clear the id
  // again before their first call.
  void SetUp() override {
    transport.set_access_token("tok");
    transport.set_device_id("dev-1");
  }

  // The quotation marks in the device name make the body comparison cover JSON escaping as well.
  EnrollRequest registration() const { return EnrollRequest{"macos", "Ada's \"Mac\"", "0.7.8", "15.1"}; }

  // The client is a temporary over the shared transport and lives until run_on_runtime has
  // returned the result. Token and device id sit on the transport, so a change made there applies
  // to the next call.
  std::expected<EnrollResponse, ApiError> enroll() const {
    return testing::run_on_runtime(DesktopClient(transport).enroll(registration()));
  }
  std::expected<Policy, ApiError> policy() const { return testing::run_on_runtime(DesktopClient(transport).policy()); }
  std::expected<HubHandoff, ApiError> hub_handoff(std::string next_path) const {
    return testing::run_on_runtime(DesktopClient(transport).hub_handoff(std::move(next_path)));
  }
};

// Registration is the call that obtains the device id, so it must go out without one. The reply
// also lacks capabilities, which then take their defaults, and has an unknown key, which is
// ignored.
TEST_F(DesktopClientTest, RegistersWithTheFourKeysInOrderBeforeADeviceIdIsKnown) {
  transport.set_device_id(std::nullopt);
  firm.always("POST", "/v1/desktop/devices", Reply::json(201, R"({"id":"dev-9","future":{"x":1}})"));

  const auto enrolled = enroll();

  ASSERT_TRUE(enrolled.has_value()) << enrolled.error().to_string();
  EXPECT_EQ(enrolled->id, "dev-9");
  EXPECT_EQ(enrolled->capabilities, Capabilities{});
  const auto sent = firm.requests().at(0);
  // The body is compared as text, so a change in key order fails here even though the JSON would
  // mean the same.
  EXPECT_EQ(sent.body,
            R"({"platform":"macos","deviceName":"Ada's \"Mac\"","appVersion":"0.7.8","osVersion":"15.1"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
}

// Capabilities that are not named stay at their defaults, and a false one equals its default, so
// two flags are enough to describe the expected value.
TEST_F(DesktopClientTest, ReadsTheCapabilitiesThatAreGiven) {
  firm.always("POST", "/v1/desktop/devices",
              Reply::json(201, R"({"id":"d","capabilities":{"drive":true,"driveWrite":true,"timer":false}})"));
  const auto enrolled = enroll();
  ASSERT_TRUE(enrolled.has_value());
  EXPECT_EQ(enrolled->capabilities, (Capabilities{.drive = true, .drive_write = true}));
}

// A 503 with Retry-After is an invitation to try again, yet one request is all that may be seen;
// the caller gets the status and the empty body back.
TEST_F(DesktopClientTest, ARegistrationIsSentOnceWhateverHappens) {
  firm.always("POST", "/v1/desktop/devices", Reply{.status = 503, .headers = {{"Retry-After", "1"}}});
  const auto enrolled = enroll();
  ASSERT_FALSE(enrolled.has_value());
  EXPECT_EQ(enrolled.error(), ApiError::http(503, ""));
  EXPECT_EQ(firm.requests().size(), 1u);
}

// The status is 200 in each case, so what fails is the reading of the body, and that is reported
// as a Network error, not as an Http one. "{} {}" shows that nothing may follow the record.
TEST_F(DesktopClientTest, RepliesThatBreakTheRecordRulesFailTheCall) {
  struct Case {
    std::string name;
    std::string route;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"registration without id", "/v1/desktop/devices", R"({"capabilities":{}})"},
      {"registration with id twice", "/v1/desktop/devices", R"({"id":"a","id":"b"})"},
      {"capability of the wrong type", "/v1/desktop/devices", R"({"id":"a","capabilities":{"drive":"yes"}})"},
      {"policy with a null convention path", "/v1/desktop/policy", R"({"printerConventionPath":null})"},
      {"policy with a null minimum version", "/v1/desktop/policy", R"({"minVersion":null})"},
      {"policy followed by text", "/v1/desktop/policy", R"({} {})"},
      {"hand-off without expiry", "/v1/desktop/hub-handoff", R"({"url":"https://hub.example/x?code=1"})"},
      {"hand-off with a fractional expiry", "/v1/desktop/hub-handoff", R"({"url":"u","expiresInSeconds":1.5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string method = c.route == "/v1/desktop/policy" ? "GET" : "POST";
    firm.always(method, c.route, Reply::json(200, c.body));
    std::optional<ApiError> error;
    // The route picks exactly one of the three calls. A route in the table that matches none
    // leaves the error empty, which the assertion below reports.
    if (c.route == "/v1/desktop/devices") error = enroll().error();
    if (c.route == "/v1/desktop/policy") error = policy().error();
    if (c.route == "/v1/desktop/hub-handoff") error = hub_handoff("/assistant").error();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ApiError::Kind::Network);
  }
}

// Absent texts read as empty, in contrast to the explicit nulls in the table above, which fail the
// call.
TEST_F(DesktopClientTest, AnEmptyPolicyReadsAsNoConventionFolderAndNoCapabilities) {
  firm.always("GET", "/v1/desktop/policy", Reply::json(200, "{}"));
  const auto read = policy();
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->printer_convention_path, "");
  EXPECT_EQ(read->min_version, "");
  EXPECT_EQ(read->capabilities, Capabilities{});

  // Setting the route again replaces its standing reply, so the second call sees the full policy.
  // The unknown "x" is ignored even though it is null.
  firm.always("GET", "/v1/desktop/policy",
              Reply::json(200, R"({"printerConventionPath":"Clients/{year}/Printed","minVersion":"0.7.0","x":null})"));
  const auto full = policy();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->printer_convention_path, "Clients/{year}/Printed");
  EXPECT_EQ(full->min_version, "0.7.0");
}

// The path travels in the JSON body as nextPath, and the link comes back exactly as the service
// wrote it, query included.
TEST_F(DesktopClientTest, TheHandOffSendsTheNextPathAndAnswersTheLink) {
  firm.always("POST", "/v1/desktop/hub-handoff",
              Reply::json(200, R"({"url":"https://hub.example/handoff?code=abc","expiresInSeconds":60})"));

  const auto link = hub_handoff("/assistant");

  ASSERT_TRUE(link.has_value()) << link.error().to_string();
  EXPECT_EQ(link->url, "https://hub.example/handoff?code=abc");
  EXPECT_EQ(link->expires_in_seconds, 60);
  EXPECT_EQ(firm.requests().at(0).body, R"({"nextPath":"/assistant"})");
}

// Both calls are turned down before anything is sent, which the empty request list proves.
TEST_F(DesktopClientTest, PolicyAndHandOffNeedARegisteredDevice) {
  transport.set_device_id(std::nullopt);
  EXPECT_EQ(policy().error(), ApiError::not_registered());
  EXPECT_EQ(hub_handoff("/assistant").error(), ApiError::not_registered());
  EXPECT_TRUE(firm.requests().empty());
}

// Scripted replies are used up in order: the 502 is answered by a second attempt, which reads the
// policy. Registration above makes a single attempt when it meets a 503.
TEST_F(DesktopClientTest, PolicyRetriesWhereTheRegistrationWouldNot) {
  firm.script("GET", "/v1/desktop/policy", Reply{.status = 502});
  firm.script("GET", "/v1/desktop/policy", Reply::json(200, R"({"printerConventionPath":"P"})"));
  const auto read = policy();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->printer_convention_path, "P");
  EXPECT_EQ(firm.requests().size(), 2u);
}

}  // namespace
}  // namespace tq::api
