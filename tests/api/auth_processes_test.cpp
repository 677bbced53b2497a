// Sign-in state shared between processes, with real processes of tq_auth_worker: two cores
// that share a data directory, keychain item and lock file refresh one at a time; and the log
// file a signed-in core writes never shows a secret. The environment (test CA, test browser)
// is set up by auth_peer_test.cpp for the whole executable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/child_program.hpp>
#include <tq/testing/fake_firm.hpp>
#include <tq/testing/temp_folder.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "auth_testing.hpp"
#include "auth_token_server.hpp"
#include "tq/api/auth/pkce.hpp"
#include "tq/api/token_store.hpp"

namespace tq::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using namespace testing;
using tq::testing::FakeFirm;
using tq::testing::RecordedRequest;
using tq::testing::Reply;

// One run of tq_auth_worker with this process's environment and `extra` variables; its
// standard output and standard error go to files of their own.
class Worker {
 public:
  Worker(std::vector<std::string> arguments, tq::testing::EnvironmentChanges extra, std::filesystem::path output)
      : child_({.program = TQ_AUTH_WORKER,
                .arguments = std::move(arguments),
                .environment = std::move(extra),
                .output_file = output,
                .error_file = std::filesystem::path(output).replace_extension(".err")}) {}

  // Waits for the worker; answers its standard output, or when it failed its exit status and
  // both outputs.
  std::string finish() {
    const auto outcome = child_.wait();
    if (outcome.succeeded()) return outcome.out;
    return "failed (status " + std::to_string(outcome.status()) + "): " + outcome.out + outcome.err;
  }

 private:
  tq::testing::RunningChild child_;
};

// Holds every request until `count` have arrived, so that they are answered together. The
// wait is bounded only so that a worker that died cannot hang the fake firm's threads.
class Barrier {
 public:
  explicit Barrier(int count) : remaining_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--remaining_ <= 0) all_arrived_.notify_all();
    all_arrived_.wait_for(lock, 60s, [&] { return remaining_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  int remaining_;  // guarded by mutex_
};

class WorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { delete_in(config.credential_scope); }

  Worker start(std::vector<std::string> arguments, tq::testing::EnvironmentChanges extra = {}) {
    const auto output = data.path() / ("worker-" + std::to_string(++workers_) + ".out");
    return Worker(std::move(arguments), std::move(extra), output);
  }

  FakeFirm firm;
  TempFolder data;
  Config config = config_for(firm.base_url(), data.path());

 private:
  int workers_ = 0;
};

TEST_F(WorkerTest, TwoProcessesRefusedAtOnceTakeTurnsWithTheRefreshGrant) {
  TokenServer server(firm, "refresh-0");
  ASSERT_TRUE(set_in(config.credential_scope, "refresh-0"));
  // A grant takes a while, so that grants that were not serialised would overlap.
  server.before_answer([](const auto&) { std::this_thread::sleep_for(300ms); });
  Barrier both_refused(2);
  firm.handle("GET", "/me", [&](const RecordedRequest& request) {
    if (request.header("Authorization") != "Bearer access-expired") return Reply::json(200, R"({"ok":true})");
    both_refused.arrive_and_wait();
    return Reply::json(401, "{}");
  });

  const tq::testing::EnvironmentChanges lock{{"TQ_REFRESH_LOCK_PATH", (data.path() / "oidc-refresh.lock").string()}};
  auto first = start({"refresh", firm.base_url(), data.path().string()}, lock);
  auto second = start({"refresh", firm.base_url(), data.path().string()}, lock);
  EXPECT_THAT((std::vector{first.finish(), second.finish()}),
              UnorderedElementsAre("bearer access-1\n", "bearer access-2\n"));

  const auto grants = firm.requests_for("POST", "/token");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(server.most_at_once(), 1);
  EXPECT_EQ(form_of(grants[0].body).at("refresh_token"), "refresh-0");
  EXPECT_EQ(form_of(grants[1].body).at("refresh_token"), "refresh-1") << "the second redeems what the first stored";
  EXPECT_EQ(get_in(config.credential_scope).value(), "refresh-2");
}

TEST_F(WorkerTest, TheLogFileNeverShowsATokenTheCodeTheVerifierOrTheIdToken) {
  const std::string code = "code-" + random_token();
  TokenServer server(firm, "refresh-unused", code);
  std::string state;
  firm.handle("GET", "/auth", [&](const RecordedRequest& request) {
    const auto query = form_of(request.query());
    state = query.at("state");
    return Reply{.status = 302,
                 .headers = {{"Location", query.at("redirect_uri") + "?code=" + code + "&state=" + state}}};
  });
  // The signed-in token is refused once; the refresh meets a token another process rotated.
  firm.handle("GET", "/me", [](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-1") return Reply::json(401, "{}");
    return Reply::json(200, R"({"ok":true})");
  });
  server.before_answer([&](const auto& form) {
    if (form.count("refresh_token") && form.at("refresh_token") == "refresh-1") {
      server.rotate_to("refresh-other");
      ASSERT_TRUE(set_in(config.credential_scope, "refresh-other"));
    }
  });
  const auto logs = data.path() / "logs";

  auto worker = start({"sign-in", firm.base_url(), data.path().string(), logs.string()}, {{"SPDLOG_LEVEL", "trace"}});
  ASSERT_EQ(worker.finish(), "bearer access-2\n");

  std::string logged;
  for (const auto& file : std::filesystem::directory_iterator(logs)) logged += tq::testing::read_file(file.path());
  EXPECT_THAT(logged, HasSubstr("using the legacy layout"));
  EXPECT_THAT(logged, HasSubstr("superseded by another process"));
  const auto redeemed = form_of(firm.requests_for("POST", "/token").at(0).body);
  const std::string secrets[] = {code,        state,           redeemed.at("code_verifier"), "access-1",
                                 "access-2",  "refresh-1",     "refresh-other",              "refresh-2",
                                 TokenServer::id_token()};
  for (const auto& secret : secrets) EXPECT_THAT(logged, Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace tq::api
