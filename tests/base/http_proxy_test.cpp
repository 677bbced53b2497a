// A request goes through the HTTP proxy that the standard environment variable names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include <cstdlib>
#include <string>

#include "http_test_support.hpp"
#include "tinyproxy.hpp"
#include "tq/base/http/client.hpp"

namespace tq::base::http {
namespace {

using tq::testing::FakeFirm;
using tq::testing::Reply;

TEST(HttpProxy, ARequestTunnelsThroughTheProxyNamedByHttpsProxy) {
  tq::testing::trust_test_ca();
  const tq::testing::Tinyproxy proxy;
  FakeFirm firm;
  firm.always("GET", "/v1/me", Reply::json(200, R"({"id":"u1"})"));
  // Set before the first exchange of this process, so libcurl reads them unchanged.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("https_proxy", proxy.url().c_str(), 1);
  const Client client(testing::test_settings());

  const auto outcome = testing::send(client, Request{.url = firm.base_url() + "/v1/me"});
  unsetenv("https_proxy");

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->body, R"({"id":"u1"})");
  EXPECT_EQ(firm.requests().size(), 1u);
  EXPECT_THAT(proxy.log(), ::testing::HasSubstr("CONNECT 127.0.0.1:" + std::to_string(firm.port())));
}

}  // namespace
}  // namespace tq::base::http
