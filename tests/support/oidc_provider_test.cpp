// The sign-in peers themselves: the provider answers the authorization code flow with PKCE and
// the refresh grant the way the core expects, and the test browser carries a real redirect to
// a loopback listener.

#include <tq/base/encoding.hpp>
#include <tq/base/random.hpp>
#include <tq/base/sha256.hpp>
#include <tq/testing/oidc_provider.hpp>
#include <tq/testing/test_ca.hpp>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Plays the core's part of a sign-in against a real provider process and checks the replies. A
// sign-in opens a loopback listener, spawns the browser on the authorization URL with that
// listener as redirect, and takes the code out of the request line that arrives. The code, its
// redirect URI and its PKCE verifier travel together to the token endpoint, where they are
// exchanged for tokens over libcurl. The listener must exist before the URL is built, because its
// port is part of the redirect URI. The fixture's browser log outlives a single sign-in, so a test
// that signs in twice has to clear it in between.
extern char** environ;

namespace {

using tq::base::Base64Alphabet;
using tq::base::Base64Padding;
using tq::testing::OidcProvider;
using tq::testing::OidcProviderOptions;
using tq::testing::TestCa;

// The form PKCE and JWTs use. 32 random bytes become 43 characters (256 bits at 6 per character,
// rounded up), which is the shortest verifier PKCE allows.
std::string base64url(std::span<const std::uint8_t> bytes) {
  return tq::base::base64_encode(bytes, Base64Alphabet::url, Base64Padding::unpadded);
}

// The core's side of the redirect: one connection on 127.0.0.1, answered with a short page.
class LoopbackListener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
  // Close-on-exec keeps the spawned browser from inheriting the socket.
  LoopbackListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Once listen has succeeded the kernel queues connections, so the browser may connect before
    // accept_request_line is called.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket_, 4) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close(socket_); }

  std::string redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }

  // The request line of the next connection.
  std::string accept_request_line() {
    // Blocks until a connection arrives.
    const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string received;
    char buffer[4096];
    // A request head may come in several reads, so this collects until the blank line that ends
    // it. An early close or a read error ends the loop with what has arrived.
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t count = read(connection, buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    // Content-Length matches the two bytes of "ok", so the client knows the reply is complete.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    [[maybe_unused]] const auto sent = write(connection, reply.data(), reply.size());
    close(connection);
    // Without a CRLF, find gives npos and the whole text is returned.
    return received.substr(0, received.find("\r\n"));
  }

 private:
  int socket_;
  std::uint16_t port_ = 0;
};

// Takes the target between the first and last space. For "GET /callback?code=a%2Fb&state=x
// HTTP/1.1" these are at 3 and 32, so 28 characters from index 4 are kept, and the result is code
// "a/b" and state "x".
std::map<std::string, std::string> query_of(const std::string& request_line) {
  const auto target_start = request_line.find(' ') + 1;
  const auto target = request_line.substr(target_start, request_line.rfind(' ') - target_start);
  std::map<std::string, std::string> pairs;
  CURLU* url = curl_url();
  // curl parses only absolute URLs here, so the target gets a placeholder origin; only the query
  // is read back.
  curl_url_set(url, CURLUPART_URL, ("http://127.0.0.1" + target).c_str(), 0);
  char* query = nullptr;
  // Without flags curl leaves the query percent-encoded. Splitting has to come before decoding, or
  // an escaped "&" or "=" inside a value would be taken for a separator.
  curl_url_get(url, CURLUPART_QUERY, &query, 0);
  std::string rest = query != nullptr ? query : "";
  curl_free(query);
  curl_url_cleanup(url);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto equals = pair.find('=');
    int length = 0;
    const std::string raw = pair.substr(equals + 1);
    char* value = curl_easy_unescape(nullptr, raw.c_str(), static_cast<int>(raw.size()), &length);
    // The decoded length is passed on so that a value holding a zero byte is not cut there.
    pairs[pair.substr(0, equals)] = std::string(value, static_cast<std::size_t>(length));
    curl_free(value);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
  }
  return pairs;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
  // Throws when the body is not JSON, so tests check the status first where a failure should show
  // the raw body.
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// curl's write callback, called once per piece of the body. Returning anything but the full byte
// count would make curl abort the transfer.
size_t append_to(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A GET, or a form POST when `form` is given, trusting the test CA.
HttpAnswer http(const std::string& url, const std::optional<tq::base::FormFields>& form = std::nullopt) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  // Must live until the transfer is done: CURLOPT_POSTFIELDS keeps the pointer and does not copy
  // the text.
  const std::string body = form ? tq::base::form_urlencode(*form) : "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  // Only a failed transfer throws. A 400 or 404 is an ordinary answer here, which the tests of
  // refusals rely on.
  if (result != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(result));
  return answer;
}

// Starts the test browser with `url`, its log going to `log`; answers its process id.
pid_t open_in_test_browser(const std::string& url, const std::filesystem::path& log) {
  // Copies this process's environment, so the browser also gets the SSL_CERT_FILE set by
  // trust_test_ca.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back("TQ_BROWSER_LOG=" + log.string());
  std::vector<char*> envp;
  // Pointers are taken only after the last string is added, since growing the vector could move
  // the strings and leave the pointers dangling.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = (tq::testing::test_browser_folder() / "xdg-open").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start the test browser");
  }
  return child;
}

// Also reaps the child. A browser killed by a signal gives -1, so it cannot pass for a clean exit
// of 0.
int exit_status_of(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the token endpoint needs to redeem a code. The redirect URI is kept as text because its
// listener is gone once sign_in returns, yet the exchange must repeat it exactly.
struct CodeGrant {
  std::string code;
  std::string redirect_uri;
  std::string verifier;
};

class OidcProviderTest : public ::testing::Test {
 protected:
  // Runs before the suite's first test, and so before any of these tests starts a thread of its
  // own.
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  // Removing a log that was never written is no error, so tests without a sign-in need no special
  // case.
  void TearDown() override { std::filesystem::remove(browser_log_); }

  // Signs in through the test browser, as the core does, and answers the code it received.
  CodeGrant sign_in(const OidcProvider& provider) {
    LoopbackListener listener;
    const std::string verifier = base64url(tq::base::random_bytes(32));
    // S256 hashes the verifier's text as sent, not the 32 bytes it was encoded from.
    const auto challenge = tq::base::sha256(verifier);
    const std::string state = base64url(tq::base::random_bytes(32));
    const std::string url = provider.authorization_endpoint() + "?" +
                            tq::base::form_urlencode({{"client_id", provider.options().client_id},
                                                      {"response_type", "code"},
                                                      {"scope", "openid profile email offline_access"},
                                                      {"redirect_uri", listener.redirect_uri()},
                                                      {"state", state},
                                                      {"code_challenge", base64url(challenge)},
                                                      {"code_challenge_method", "S256"}});
    const pid_t browser = open_in_test_browser(url, browser_log_);
    // Comes before waiting for the exit, because the browser's last request is answered only in
    // here.
    const auto query = query_of(listener.accept_request_line());
    EXPECT_EQ(exit_status_of(browser), 0);
    EXPECT_EQ(query.count("error"), 0u) << query.at("error");
    EXPECT_EQ(query.at("state"), state);
    // Read after the browser has exited; the log's first entry is the URL it was started with,
    // ahead of any redirects.
    EXPECT_EQ(first_line_of(browser_log_), url);
    return {query.at("code"), listener.redirect_uri(), verifier};
  }

  static HttpAnswer exchange(const OidcProvider& provider, const CodeGrant& grant) {
    return http(provider.token_endpoint(), tq::base::FormFields{{"grant_type", "authorization_code"},
                                                                {"code", grant.code},
                                                                {"redirect_uri", grant.redirect_uri},
                                                                {"client_id", provider.options().client_id},
                                                                {"code_verifier", grant.verifier}});
  }

  static HttpAnswer refresh(const OidcProvider& provider, const std::string& refresh_token) {
    return http(provider.token_endpoint(), tq::base::FormFields{{"grant_type", "refresh_token"},
                                                                {"refresh_token", refresh_token},
                                                                {"client_id", provider.options().client_id}});
  }

  // Decodes the middle of the token's three dot-separated parts. In "aa.bbb.cc" the dots are at 2
  // and 6, so 6 - 2 - 1 = 3 characters from index 3 give "bbb".
  static nlohmann::json id_claims(const std::string& id_token) {
    const auto first = id_token.find('.');
    const auto payload = id_token.substr(first + 1, id_token.find('.', first + 1) - first - 1);
    const auto bytes = tq::base::base64_decode(payload, Base64Alphabet::url, Base64Padding::unpadded);
    return nlohmann::json::parse(bytes.value());
  }

  static std::string first_line_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // The process id keeps test processes running side by side from sharing a log.
  std::filesystem::path browser_log_ = std::filesystem::temp_directory_path() /
                                       ("tq-browser-" + std::to_string(getpid()) + ".log");
};

TEST_F(OidcProviderTest, DiscoveryNamesTheEndpointsAndTheCodeFlowRotatesRefreshTokens) {
  // The non-ASCII name shows that UTF-8 survives the way into the ID token's claims.
  const OidcProvider provider(OidcProviderOptions{.name = "Zoë Example", .email = "zoe@example.test"});

  const auto discovery = http(provider.issuer() + "/.well-known/openid-configuration");
  ASSERT_EQ(discovery.status, 200);
  EXPECT_EQ(discovery.json()["issuer"], provider.issuer());
  EXPECT_EQ(discovery.json()["authorization_endpoint"], provider.authorization_endpoint());
  EXPECT_EQ(discovery.json()["token_endpoint"], provider.token_endpoint());

  const auto tokens = exchange(provider, sign_in(provider));
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  const auto first = tokens.json();
  EXPECT_FALSE(first["access_token"].get<std::string>().empty());
  const auto claims = id_claims(first["id_token"]);
  EXPECT_EQ(claims["name"], "Zoë Example");
  EXPECT_EQ(claims["email"], "zoe@example.test");

  const auto refreshed = refresh(provider, first["refresh_token"]);
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_NE(refreshed.json()["refresh_token"], first["refresh_token"]);
  EXPECT_NE(refreshed.json()["access_token"], first["access_token"]);

  // The first refresh above used this token up, so a second use must be refused.
  const auto reused = refresh(provider, first["refresh_token"]);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json()["error"], "invalid_grant");
}

TEST_F(OidcProviderTest, TheCodeIsRedeemedOnlyWithItsVerifier) {
  const OidcProvider provider;
  auto grant = sign_in(provider);
  // Still a well-formed verifier, so the refusal comes from the mismatch with the challenge and
  // not from the format.
  grant.verifier = base64url(tq::base::random_bytes(32));

  const auto refused = exchange(provider, grant);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "invalid_grant");
}

TEST_F(OidcProviderTest, LegacyLayoutHasNoDiscoveryAndTheFixedEndpoints) {
  const OidcProvider provider(OidcProviderOptions{.legacy_layout = true});
  EXPECT_EQ(provider.authorization_endpoint(), provider.issuer() + "/auth");
  EXPECT_EQ(provider.token_endpoint(), provider.issuer() + "/token");

  EXPECT_EQ(http(provider.issuer() + "/.well-known/openid-configuration").status, 404);
  // A whole sign-in shows that the fixed endpoints are really served, beyond the strings compared
  // above.
  const auto tokens = exchange(provider, sign_in(provider));
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_TRUE(tokens.json().contains("refresh_token"));
}

TEST_F(OidcProviderTest, AnIssuerWithAPathOnAnotherAddressServesEverythingUnderThatPath) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy layout" : "discovered layout");
    std::filesystem::remove(browser_log_);  // sign_in reads the first URL the browser opened
    const OidcProvider provider(OidcProviderOptions{.legacy_layout = legacy, .host = "127.0.0.2", .issuer_path = "/oidc"});
    const std::string origin = "https://127.0.0.2:" + std::to_string(provider.port());
    ASSERT_EQ(provider.issuer(), origin + "/oidc");

    const auto discovery = http(provider.issuer() + "/.well-known/openid-configuration");
    if (legacy) {
      EXPECT_EQ(discovery.status, 404);
    } else {
      ASSERT_EQ(discovery.status, 200);
      EXPECT_EQ(discovery.json()["issuer"], provider.issuer());
      EXPECT_EQ(discovery.json()["authorization_endpoint"], provider.authorization_endpoint());
      EXPECT_EQ(discovery.json()["token_endpoint"], provider.token_endpoint());
    }
    // Checked in both layouts: the origin without the issuer path has no discovery document.
    EXPECT_EQ(http(origin + "/.well-known/openid-configuration").status, 404) << "nothing outside the path";

    const auto tokens = exchange(provider, sign_in(provider));
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    EXPECT_TRUE(tokens.json().contains("refresh_token"));
    EXPECT_EQ(id_claims(tokens.json()["id_token"])["iss"], provider.issuer());
  }
}

TEST_F(OidcProviderTest, AHeldTokenRequestIsAnsweredOnlyAfterRelease) {
  OidcProvider provider;
  provider.hold_next_token_request();

  // The request blocks until it is answered, so it runs on its own thread while this one steers
  // the provider.
  auto answer = std::async(std::launch::async, [&] { return refresh(provider, "not-a-token"); });
  provider.wait_for_held_token_request();
  // The provider has confirmed the hold by now, so a zero wait is enough to show the answer is
  // still outstanding.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait for an answer that is still held.
  provider.release_token_request();

  const auto refused = answer.get();
  // The made-up token needs no sign-in, and its refusal shows the held request was processed after
  // release, not dropped.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "invalid_grant");
}

}  // namespace
