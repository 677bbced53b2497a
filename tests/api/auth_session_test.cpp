// The sign-in holder over a real Secret Service: token application, the session it reports,
// sign-out, the code exchange and token refresh against the fake firm's token endpoint. Every
// test runs inside tests/support/with-secret-service.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/fresh_process.hpp>
#include <tq/testing/log_capture.hpp>
#include <tq/testing/test_ca.hpp>

#include <fstream>

#include "auth_testing.hpp"
#include "auth_token_server.hpp"
#include "parts/refresh_hook.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/identity_file.hpp"
#include "tq/api/token_store.hpp"

namespace tq::api {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace testing;
using tq::testing::FakeFirm;
using tq::testing::LogCapture;
using tq::testing::Reply;
using Outcome = std::expected<void, ApiError>;

// A file that cannot be opened reads as an empty string, so tests that care whether the file is
// there ask exists() instead.
std::string contents_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AuthSessionTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, and so before any FakeFirm or Transport member
  // exists.
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  // The entry is deleted before the test as well as after it, because a run that was cut short may
  // have left a token behind. The discovery document keeps these tests away from the legacy layout
  // and its warnings.
  void SetUp() override {
    delete_in(config.credential_scope);
    firm.always("GET", "/.well-known/openid-configuration", Reply::json(200, discovery_document(firm.base_url())));
  }
  void TearDown() override { delete_in(config.credential_scope); }

  // Builds a further holder over the same transport, folder and keychain entry. It starts without
  // a remembered failure and sees the `config` of this moment, so a test that changes `config` has
  // to call this again.
  std::shared_ptr<Auth> make_auth(AuthSettings settings = quick_settings()) {
    return std::make_shared<Auth>(config, transport, settings);
  }

  std::optional<std::string> stored() { return get_in(config.credential_scope).value(); }
  // A failed ASSERT leaves only this helper: the test is marked as failed but goes on.
  void store(const std::string& token) { ASSERT_TRUE(set_in(config.credential_scope, token)); }
  std::filesystem::path identity_file() const { return data.path() / "identity.json"; }
  void write_identity() { ASSERT_TRUE(write_identity_file(data.path(), {"Earlier Name", "earlier@example.test"})); }

  Outcome refresh() { return run_on_runtime(auth->refresh()); }
  std::size_t grants_sent() { return firm.requests_for("POST", "/token").size(); }

  // `auth` has to stay last, because make_auth() reads `config` and `transport`, which in turn are
  // initialised from `firm` and `data`.
  FakeFirm firm;
  TempFolder data;
  Config config = config_for(firm.base_url(), data.path());
  Transport transport{firm.base_url()};
  std::shared_ptr<Auth> auth = make_auth();
};

const nlohmann::json kPat = {{"name", "Pat Example"}, {"email", "pat@example.test"}, {"sub", "staff-1"}};

TEST_F(AuthSessionTest, ATokenAnswerSetsTheBearerStoresTheRefreshTokenAndWritesTheIdentity) {
  const auto state = auth->apply_token_body(token_answer("access-1", "refresh-1", id_token_with(kPat)));
  const AuthState pat{true, "Pat Example", "pat@example.test"};
  EXPECT_EQ(state, pat);
  EXPECT_EQ(transport.access_token(), "access-1");
  EXPECT_EQ(stored(), "refresh-1");
  // The file is compared as exact text, so the key names, their order and the absence of spaces
  // are part of what is checked.
  EXPECT_EQ(contents_of(identity_file()), R"({"email":"pat@example.test","staff_name":"Pat Example"})");
  EXPECT_EQ(auth->auth_state(), pat);
}

TEST_F(AuthSessionTest, AnAnswerWithoutRefreshOrUsableIdTokenKeepsWhatIsStored) {
  store("refresh-0");
  write_identity();
  // The ID token is first absent, then has a middle part that cannot be decoded, then has no parts
  // at all. None of these makes the answer fail.
  for (const auto& id_token : {std::optional<std::string>(), std::optional<std::string>("x.!!!.y"),
                               std::optional<std::string>("no-point")}) {
    // The returned state describes this answer alone and therefore has no name. auth_state() below
    // reads the stored identity and still reports the earlier one.
    EXPECT_EQ(auth->apply_token_body(token_answer("access-2", std::nullopt, id_token)), (AuthState{true, {}, {}}));
  }
  EXPECT_EQ(transport.access_token(), "access-2");
  EXPECT_EQ(stored(), "refresh-0");
  EXPECT_EQ(auth->auth_state(), (AuthState{true, "Earlier Name", "earlier@example.test"}));
}

TEST_F(AuthSessionTest, TheNameFallsBackToThePreferredUsernameOnlyWhenAbsent) {
  struct Case {
    nlohmann::json claims;
    AuthState state;
    std::string file;
  };
  // An empty name is present and is kept as "", even though a preferred username is there; only a
  // missing name falls back to it. A missing value is written to the file as null.
  const Case cases[] = {
      {{{"name", ""}, {"preferred_username", "pat"}}, {true, "", {}}, R"({"email":null,"staff_name":""})"},
      {{{"preferred_username", "pat"}}, {true, "pat", {}}, R"({"email":null,"staff_name":"pat"})"},
      {{{"email", "only@example.test"}},
       {true, {}, "only@example.test"},
       R"({"email":"only@example.test","staff_name":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth->apply_token_body(token_answer("a", std::nullopt, id_token_with(c.claims))), c.state);
    EXPECT_EQ(contents_of(identity_file()), c.file);
  }
  EXPECT_EQ(auth->apply_token_body(token_answer("a", std::nullopt, id_token_with(nlohmann::json::object()))),
            (AuthState{true, {}, {}}));
  // The loop ended with the third case, so its text is what an untouched file still holds.
  EXPECT_EQ(contents_of(identity_file()), cases[2].file) << "no name and no e-mail leave the file alone";
}

TEST_F(AuthSessionTest, AnUnreadableAnswerChangesNothing) {
  store("refresh-0");
  transport.set_access_token("access-0");
  // In order: a lifetime given as a string, no access token, a null access token, no JSON at all,
  // and a repeated key. The first three carry a refresh token "r" that must not reach the store,
  // so the whole answer has to be checked before any part of it is applied.
  const std::string bodies[] = {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})",
                                R"({"refresh_token":"r"})", R"({"access_token":null,"refresh_token":"r"})",
                                "<html>", R"({"access_token":"a","access_token":"b"})"};
  for (const auto& body : bodies) {
    const auto applied = auth->apply_token_body(body);
    ASSERT_FALSE(applied.has_value()) << body;
    EXPECT_EQ(applied.error().kind(), ApiError::Kind::Other);
    EXPECT_THAT(applied.error().to_string(), StartsWith("token response: "));
  }
  EXPECT_EQ(transport.access_token(), "access-0");
  EXPECT_EQ(stored(), "refresh-0");
}

TEST_F(AuthSessionTest, TheSessionExistsExactlyWhileARefreshTokenIsStored) {
  write_identity();
  // The stored refresh token alone decides. The identity file only adds the name and e-mail, and
  // no access token is set at any point in this test.
  EXPECT_EQ(auth->auth_state(), AuthState{}) << "an identity without a token is no session";
  std::filesystem::remove(identity_file());
  store("refresh-0");
  EXPECT_EQ(auth->auth_state(), (AuthState{true, {}, {}}));
}

TEST_F(AuthSessionTest, SignOutForgetsTheSessionAndMayBeRepeated) {
  store("refresh-0");
  write_identity();
  transport.set_access_token("access-0");
  EXPECT_TRUE(auth->sign_out());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(transport.access_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
  // Nothing is left to delete by now. An absent token and an absent file count as success, so
  // callers need not check for a session first.
  EXPECT_TRUE(auth->sign_out());
  EXPECT_TRUE(run_on_runtime(auth->sign_out_async()));

  // The sign-outs above emptied the store, so the purge needs a token of its own to remove.
  store("refresh-1");
  run_on_runtime(auth->purge_credentials_async());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AuthSessionTest, RefreshRedeemsTheStoredTokenAndAppliesTheRotatedOne) {
  TokenServer server(firm, "refresh-0");
  store("refresh-0");
  EXPECT_TRUE(refresh());
  EXPECT_EQ(transport.access_token(), "access-1");
  EXPECT_EQ(stored(), "refresh-1");
  const auto grants = firm.requests_for("POST", "/token");
  ASSERT_EQ(grants.size(), 1u);
  // The body is compared whole. The client names itself by client_id in the form, and the request
  // carries no Authorization header.
  EXPECT_EQ(grants[0].body, "grant_type=refresh_token&refresh_token=refresh-0&client_id=desktop-test");
  EXPECT_EQ(grants[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(grants[0].header("Authorization").has_value());
  EXPECT_EQ(grants[0].header("User-Agent"), "tq-core/0.7.8");
}

// Takes the pointer by value so that the coroutine keeps the holder alive while it is suspended.
Task<std::pair<Outcome, Outcome>> two_refreshes_at_once(std::shared_ptr<Auth> auth) {
  using namespace asio::experimental::awaitable_operators;
  // The operator starts both refreshes and resumes when both have finished, so the second begins
  // while the first is still under way.
  auto [first, second] = co_await (auth->refresh() && auth->refresh());
  co_return std::pair{std::move(first), std::move(second)};
}

TEST_F(AuthSessionTest, RefreshesStartedTogetherSendOneGrant) {
  TokenServer server(firm, "refresh-0");
  store("refresh-0");
  const auto [first, second] = run_on_runtime(two_refreshes_at_once(auth));
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // Both callers succeed on a single grant, so the second took over the outcome of the first
  // instead of redeeming a token itself.
  EXPECT_EQ(grants_sent(), 1u);
}

TEST_F(AuthSessionTest, AFailureIsAnsweredFromMemoryForAWhile) {
  store("refresh-0");
  // The connection breaks off within the body, which gives a network error rather than an HTTP
  // status.
  firm.always("POST", "/token", Reply{.status = 200, .body = std::string(64, 'x'), .drop_after = 4});
  const auto first = refresh();
  ASSERT_FALSE(first.has_value());
  ASSERT_EQ(first.error().kind(), ApiError::Kind::Network);
  // A remembered network failure comes back as a new network error whose message is the full text
  // of the first, so the two are not equal to each other.
  EXPECT_EQ(refresh().error(), ApiError::network(first.error().to_string()));
  EXPECT_EQ(grants_sent(), 1u);

  // With a memory of zero each refresh asks the server again: one grant from before and two from
  // here make three.
  auth = make_auth(AuthSettings{.failure_memory = std::chrono::milliseconds(0)});
  EXPECT_EQ(refresh().error().kind(), ApiError::Kind::Network);
  EXPECT_EQ(refresh().error().kind(), ApiError::Kind::Network);
  EXPECT_EQ(grants_sent(), 3u) << "once the memory has passed every refresh asks again";
}

TEST_F(AuthSessionTest, ANewSessionForgetsARememberedFailure) {
  store("refresh-0");
  firm.always("POST", "/token", Reply{.status = 500, .body = "down"});
  EXPECT_EQ(refresh().error(), ApiError::http(500, "down"));
  auth->reset_refresh_memo();
  EXPECT_EQ(refresh().error(), ApiError::http(500, "down"));
  // Both refreshes fail with the same error, so only the number of grants shows that the second
  // one was really sent.
  EXPECT_EQ(grants_sent(), 2u);
}

TEST_F(AuthSessionTest, InvalidGrantForTheStoredTokenSignsOut) {
  // The server accepts only "refresh-valid" and refuses the stored token with invalid_grant. The
  // store still holds the refused token afterwards, so there is nothing to retry with and the one
  // grant ends the session.
  TokenServer server(firm, "refresh-valid");
  store("refresh-stale");
  write_identity();
  transport.set_access_token("access-0");
  EXPECT_EQ(refresh().error(), ApiError::unauthenticated());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(transport.access_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(identity_file()));
  EXPECT_EQ(grants_sent(), 1u);
}

TEST_F(AuthSessionTest, InvalidGrantAfterAnotherProcessRotatedTheTokenRetriesWithTheRotatedOne) {
  LogCapture log("tq_api_ext::auth");
  // Only the rotated token is valid here. The first grant sends "refresh-old" and is refused, the
  // store by then holds "refresh-rotated", and the second grant redeems that. It is the first one
  // to succeed, hence "refresh-1" and "access-1".
  TokenServer server(firm, "refresh-rotated");
  store("refresh-old");
  // Another process redeems the old token and stores its successor while our grant is in flight.
  server.before_answer([&](const auto& form) {
    if (form.at("refresh_token") == "refresh-old") {
      ASSERT_TRUE(set_in(config.credential_scope, "refresh-rotated"));
    }
  });
  EXPECT_TRUE(refresh());
  const auto grants = firm.requests_for("POST", "/token");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(form_of(grants[1].body).at("refresh_token"), "refresh-rotated");
  EXPECT_EQ(stored(), "refresh-1");
  EXPECT_EQ(transport.access_token(), "access-1");
  EXPECT_THAT(log.lines(spdlog::level::info),
              ElementsAre("refresh: our token was superseded by another process \u2014 retrying with the rotated one"));
}

TEST_F(AuthSessionTest, ARotatedTokenThatIsRefusedTooSignsOut) {
  // Neither token of this test is accepted. The replacement earns the first refusal a retry, but
  // at the second refusal the store still holds the token just sent, so the session ends after two
  // grants.
  TokenServer server(firm, "refresh-valid");
  store("refresh-old");
  server.before_answer([&](const auto& form) {
    if (form.at("refresh_token") == "refresh-old") {
      ASSERT_TRUE(set_in(config.credential_scope, "refresh-also-stale"));
    }
  });
  EXPECT_EQ(refresh().error(), ApiError::unauthenticated());
  EXPECT_EQ(grants_sent(), 2u);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AuthSessionTest, OtherRefusalsLeaveTheSessionAsItIs) {
  // Only the error code invalid_grant says that the token itself is dead. An unreadable 400,
  // another error code, a bare 401 and a server failure all leave the stored token and the bearer
  // in place, so a later refresh can still succeed.
  const std::pair<Reply, ApiError> cases[] = {
      {Reply{.status = 400, .body = "not json"}, ApiError::http(400, "not json")},
      {Reply::json(400, R"({"error":"invalid_client"})"), ApiError::http(400, R"({"error":"invalid_client"})")},
      {Reply{.status = 401, .body = ""}, ApiError::http(401, "")},
      {Reply{.status = 503, .body = "later"}, ApiError::http(503, "later")},
  };
  store("refresh-0");
  transport.set_access_token("access-0");
  for (const auto& [reply, error] : cases) {
    firm.always("POST", "/token", reply);
    // Each case needs a fresh holder; the old one would answer with the remembered failure of the
    // case before.
    auth = make_auth();
    EXPECT_EQ(refresh().error(), error);
    EXPECT_EQ(stored(), "refresh-0");
    EXPECT_EQ(transport.access_token(), "access-0");
  }
}

TEST_F(AuthSessionTest, WithoutAStoredTokenARefreshIsUnauthenticatedAndSendsNothing) {
  write_identity();
  EXPECT_EQ(refresh().error(), ApiError::unauthenticated());
  EXPECT_EQ(grants_sent(), 0u);
  // A missing token is reported without running a sign-out, which would have removed this file.
  EXPECT_TRUE(std::filesystem::exists(identity_file())) << "nothing is signed out";
}

TEST_F(AuthSessionTest, ARefreshSignsOutWhenTheFirmMovedItsSignInAddress) {
  LogCapture log("tq_api_ext::auth");
  // The firm now names an issuer on another host than the configured one. The refresh notices this
  // before redeeming anything, clears the stored token and sends no grant to the firm.
  firm.always("GET", "/auth/discovery", Reply::json(200, R"({"issuer":"https://login.elsewhere.example"})"));
  config.oidc_issuer = "https://acme.fleet.example";
  config.firm_rule = FirmHostRule::create("acme", "fleet.example");
  // The fixture's first holder was built from the old `config`, so a new one is needed for the
  // issuer and the host rule to count.
  auth = make_auth();
  store("refresh-0");
  EXPECT_EQ(refresh().error(), ApiError::unauthenticated());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(grants_sent(), 0u);
  EXPECT_THAT(log.lines(spdlog::level::warn, "refresh:"),
              ElementsAre("refresh: the firm's sign-in address moved \u2014 signing out"));
}

TEST_F(AuthSessionTest, TheCodeExchangeAppliesTheAnswerAndStartsANewMemoGeneration) {
  TokenServer server(firm, "refresh-unused", "the-code");
  store("refresh-0");
  // Plants a failure in the holder's memory. The server then goes back to its normal answers, so a
  // failing refresh at the end could only come from that memory.
  server.answer_all_with(Reply{.status = 500, .body = "down"});
  EXPECT_EQ(refresh().error(), ApiError::http(500, "down"));
  server.answer_all_with(std::nullopt);

  const auto signed_in = run_on_runtime(auth->exchange_code("the-code", "the-verifier", "http://127.0.0.1:5/callback"));
  EXPECT_EQ(signed_in, (AuthState{true, "Pat Example", "pat@example.test"}));
  // The last request is the exchange, because the failed refresh reached the same endpoint before
  // it.
  EXPECT_EQ(firm.requests_for("POST", "/token").back().body,
            "grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"
            "&client_id=desktop-test&code_verifier=the-verifier");
  EXPECT_EQ(transport.access_token(), "access-1");
  EXPECT_EQ(stored(), "refresh-1");
  EXPECT_TRUE(refresh()) << "the remembered failure belonged to the session before";
}

TEST_F(AuthSessionTest, ARefusedCodeFailsWithItsAnswerAndStillStartsANewMemoGeneration) {
  TokenServer server(firm, "refresh-0", "the-code");
  store("refresh-0");
  server.answer_all_with(Reply{.status = 500, .body = "down"});
  EXPECT_EQ(refresh().error(), ApiError::http(500, "down"));
  EXPECT_EQ(refresh().error(), ApiError::http(500, "down"));
  EXPECT_EQ(grants_sent(), 1u) << "the second answer came from memory";
  server.answer_all_with(std::nullopt);

  const auto refused = run_on_runtime(auth->exchange_code("not-the-code", "v", "http://127.0.0.1:5/callback"));
  EXPECT_EQ(refused.error(), ApiError::http(400, R"({"error":"invalid_grant"})"));
  // A refused code does not touch the session that was there before, so the refresh below can
  // redeem "refresh-0".
  EXPECT_EQ(stored(), "refresh-0");
  EXPECT_TRUE(refresh()) << "the refused exchange cleared the remembered failure";
  // The first failed refresh, the refused exchange and the last refresh each sent one request; the
  // refresh answered from memory sent none.
  EXPECT_EQ(grants_sent(), 3u);
}

TEST_F(AuthSessionTest, TheHookRefreshesFor401AndTheCallGoesOnWithTheNewToken) {
  TokenServer server(firm, "refresh-0");
  store("refresh-0");
  firm.handle("GET", "/me", [](const tq::testing::RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-expired") return Reply::json(401, "{}");
    return Reply::json(200, R"({"ok":true})");
  });
  transport.set_access_token("access-expired");
  transport.set_device_id("device-1");
  // The hook joins the two halves: the transport calls it on a 401, it refreshes through `auth`,
  // and the call is then repeated with the bearer the refresh has set.
  transport.set_refresh_hook(drived::refresh_hook_for(auth));

  const auto me = run_on_runtime(
      transport.send_json<nlohmann::json>([t = transport] { return t.request(base::http::Method::get, "/me"); }));
  ASSERT_TRUE(me.has_value()) << me.error().to_string();
  EXPECT_EQ(firm.requests_for("GET", "/me").back().header("Authorization"), "Bearer access-1");
  EXPECT_EQ(grants_sent(), 1u);
}

TEST_F(AuthSessionTest, TheHookAnswersNoOnceTheHolderIsGone) {
  const auto hook = drived::refresh_hook_for(auth);
  // With a token in the store, the hook's "no" can only come from the missing holder.
  store("refresh-0");
  // Drops the test's own reference. A hook that owned the holder would keep it alive here and
  // would send a grant for "refresh-0".
  auth.reset();
  EXPECT_FALSE(run_on_runtime(hook()));
  EXPECT_THAT(firm.requests(), IsEmpty());
}

// The lock file named by TQ_REFRESH_LOCK_PATH: made where it is missing, and an empty name
// that fails every lease, so that neither refresh nor sign-out changes anything.
TEST_F(AuthSessionTest, TheLockFileIsMadeWhereItIsMissing) {
  const auto folder = std::filesystem::temp_directory_path() / ("tq-auth-lock-" + std::to_string(::getpid()));
  // The variable is set only for the fresh process. The folder "a" does not exist yet, so the
  // directories above the lock file have to be created too. The starting process removes them once
  // the fresh one has ended.
  if (!tq::testing::in_fresh_process({{"TQ_REFRESH_LOCK_PATH", (folder / "a" / "oidc-refresh.lock").string()}})) {
    std::filesystem::remove_all(folder);
    return;
  }
  TokenServer server(firm, "refresh-0");
  store("refresh-0");
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(std::filesystem::exists(std::getenv("TQ_REFRESH_LOCK_PATH")));
}

TEST_F(AuthSessionTest, AnEmptyLockPathFailsRefreshAndSignOutAlike) {
  if (!tq::testing::in_fresh_process({{"TQ_REFRESH_LOCK_PATH", ""}})) return;
  TokenServer server(firm, "refresh-0");
  store("refresh-0");
  EXPECT_EQ(refresh().error().kind(), ApiError::Kind::Io);
  EXPECT_EQ(auth->sign_out().error().kind(), ApiError::Kind::Io);
  EXPECT_EQ(stored(), "refresh-0");
  // No grant was sent, so the lock is taken before the stored token is redeemed, and a refresh
  // that cannot get it does not use the token up.
  EXPECT_EQ(grants_sent(), 0u);
}

}  // namespace
}  // namespace tq::api
