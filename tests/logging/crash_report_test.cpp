// An exception that escapes a thread of a process with crash reporting armed reaches the
// endpoint as a Sentry envelope before the process ends.

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>
#include <tq/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "scenario_process.hpp"

namespace tq::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using nlohmann::json;

// Follows from the DSN path /reports/42: the last segment is the project and moves behind "api",
// while the prefix /reports stays in front.
constexpr const char* kEnvelopePath = "/reports/api/42/envelope/";

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines. An empty line in
// the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The endpoint lives in the test process and the crash happens in a child, so the requests
// recorded by firm_ can still be examined after the child has died.
class CrashReport : public ::testing::Test {
 protected:
  CrashReport() {
    firm_.always("POST", kEnvelopePath, Reply::json(200, R"({"id":"accepted"})"));
  }

  std::string dsn() const {
    return "https://publickey@127.0.0.1:" + std::to_string(firm_.port()) + "/reports/42";
  }

  // SENTRY_DSN is removed so that one inherited from the surrounding environment plays no part.
  // The bundle names the authorities the child trusts; nullopt leaves SSL_CERT_FILE unset.
  ScenarioOutcome crash(std::optional<std::string> trusted_bundle) {
    EnvironmentChanges changes{{"TQ_SENTRY_DSN", dsn()},
                               {"SENTRY_DSN", std::nullopt},
                               {"SSL_CERT_FILE", std::move(trusted_bundle)}};
    return run_scenario({"crash", (temp_.path() / "logs").string()}, changes, temp_.path());
  }

  FakeFirm firm_;
  TempFolder temp_;
};

TEST_F(CrashReport, AnExceptionEscapingAThreadIsPostedAsAnEnvelopeBeforeTheProcessAborts) {
  auto outcome = crash(TestCa::instance().ca_certificate().string());

  // SIGABRT shows that the process still dies the normal way for an uncaught exception, after the
  // report has gone out.
  EXPECT_EQ(outcome.signal, SIGABRT) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("std::runtime_error"));  // the standard handler still speaks
  firm_.wait_for(1, 10s);  // already there once the child has ended, unless something is wrong
  auto posted = firm_.requests();
  ASSERT_THAT(posted, SizeIs(1));
  const auto& request = posted[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kEnvelopePath);
  EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.header("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_client=tq-core/0.7.8, sentry_key=publickey");

  // The envelope is one JSON document per line: the envelope header, the item header and the event
  // itself.
  auto lines = lines_of(request.body);
  ASSERT_THAT(lines, SizeIs(3)) << request.body;
  auto header = json::parse(lines[0]);
  auto item = json::parse(lines[1]);
  auto event = json::parse(lines[2]);
  EXPECT_EQ(header["dsn"], dsn());
  EXPECT_TRUE(header.contains("sent_at"));
  EXPECT_EQ(item["type"], "event");
  // The item's length counts the bytes of the event line without a newline.
  EXPECT_EQ(item["length"], lines[2].size());
  // The id stands in both the header and the event, and the two must agree.
  EXPECT_EQ(event["event_id"], header["event_id"]);
  EXPECT_THAT(event["event_id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["release"], "0.7.8");
  EXPECT_EQ(event["server_name"], "tq-core-desktop");
  const auto& exception = event["exception"]["values"].at(0);
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "disk on fire");
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  // The exception points to its thread by id, and the first thread listed must be that one.
  EXPECT_EQ(event["threads"]["values"].at(0)["id"], exception["thread_id"]);
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
}

// The report fails at the certificate check, before a request is sent, so firm_ records nothing.
// The crash itself must still end in SIGABRT.
TEST_F(CrashReport, AnEndpointWhoseCertificateIsNotTrustedGetsNothing) {
  auto outcome = crash(std::nullopt);  // the system's store does not know the test authority

  EXPECT_EQ(outcome.signal, SIGABRT) << outcome.err;
  EXPECT_THAT(firm_.requests(), SizeIs(0));
}

}  // namespace
}  // namespace tq::testing
