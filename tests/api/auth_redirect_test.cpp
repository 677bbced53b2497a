// The browser's side of sign-in: the authorization URL, the redirect request and the loopback
// listener that receives it over a real TCP connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tq/testing/fresh_process.hpp>
#include <tq/testing/log_capture.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "auth_testing.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/browser.hpp"
#include "tq/api/auth/loopback_redirect.hpp"
#include "tq/api/auth/pkce.hpp"

namespace tq::api {
namespace {

using ::testing::ElementsAre;
using std::chrono::steady_clock;
using tq::testing::LogCapture;
using namespace testing;

using CodeAndState = std::optional<std::pair<std::string, std::string>>;

CodeAndState found(std::string code, std::string state) { return std::pair{std::move(code), std::move(state)}; }

TEST(ParseRedirectRequest, ReadsCodeAndStateFromTheRequestLinesQuery) {
  // Only the query of the first line's target counts, not the method or the path. A plus sign is a
  // space and %2B a plus, so "a%2Bb+c" reads as "a+b c". The last of several equal names wins, and
  // a fragment is cut off. A malformed escape such as %zz stays as it is, while the lone byte %C3
  // becomes the replacement character. An empty value counts as found; a missing name gives
  // nullopt, as does a target that only follows after the line break.
  const std::pair<std::string_view, CodeAndState> cases[] = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", found("abc", "xyz")},
      {"GET /favicon.ico?state=xyz&code=abc HTTP/1.1\r\n\r\n", found("abc", "xyz")},
      {"POST   /elsewhere?code=a%2Bb+c&state=s%C3%A9  HTTP/1.1", found("a+b c", "s\u00e9")},
      {"GET /callback?code=first&code=last&state=s HTTP/1.1\n", found("last", "s")},
      {"GET /callback?code=abc&state=s#fragment&code=ignored HTTP/1.1", found("abc", "s")},
      {"GET /callback?code=&state= HTTP/1.1", found("", "")},
      {"GET /callback?code=%zz&state=%C3 HTTP/1.1", found("%zz", "\ufffd")},
      {"GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?code=abc HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?state=xyz HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?error=access_denied&state=xyz HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n/callback?code=abc&state=xyz HTTP/1.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_redirect_request(text), expected) << text;
}

TEST(AuthorizeUrl, AppendsTheRequestToTheEndpointsQuery) {
  // A fixed verifier gives a fixed challenge, so the expected URL can be written out in full.
  const Pkce pkce = Pkce::from_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  const auto url_for = [&](std::string endpoint) {
    // The client id holds a space, and the state and the redirect address hold characters that
    // need escaping, so the comparison also covers encoding: "client 1" becomes client+1 and
    // "st/ate" becomes st%2Fate.
    const Resolved resolved{"https://login.example", "client 1", Endpoints{std::move(endpoint), "", {}, {}}};
    return Auth::authorize_url(resolved, pkce, "st/ate", "http://127.0.0.1:5000/callback");
  };
  const std::string pairs =
      "client_id=client+1&response_type=code&scope=openid+profile+email+offline_access"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st%2Fate"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
  // The four endpoints cover each way of joining: a "?" is added where there is none, a bare "?"
  // is not doubled, an existing query is continued with "&", and a fragment is moved behind the
  // new query.
  EXPECT_EQ(url_for("https://login.example/auth"), "https://login.example/auth?" + pairs);
  EXPECT_EQ(url_for("https://login.example/auth?"), "https://login.example/auth?" + pairs);
  EXPECT_EQ(url_for("https://login.example/auth?tenant=acme"), "https://login.example/auth?tenant=acme&" + pairs);
  EXPECT_EQ(url_for("https://login.example/auth#top"), "https://login.example/auth?" + pairs + "#top");
}

TEST(SuccessPage, NamesTheProduct) {
  EXPECT_EQ(success_page_text("Velmora CPA"), "Signed in to Velmora CPA. You can close this window.");
  EXPECT_EQ(redirect_uri_for(49152), "http://127.0.0.1:49152/callback");
}

// A browser's connection to the listener: sends `request` (nothing when empty), then reads
// until the listener closes.
std::string visit(std::uint16_t port, const std::string& request) {
  // SOCK_CLOEXEC keeps the descriptor out of programs this process starts. An inherited copy would
  // hold the connection open after the close below.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the listener");
  }
  // MSG_NOSIGNAL turns a connection the listener has already closed into an error here; otherwise
  // SIGPIPE would end the whole test process.
  if (!request.empty() && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    throw std::runtime_error("cannot send");
  }
  std::string received;
  char buffer[1024];
  // recv blocks until data arrives, answers 0 when the listener closes and a negative number on an
  // error. Both end the loop, and the text received so far is returned, so a listener that kept
  // the connection open would hang the test.
  for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return received;
}

std::string ok_with(std::string_view page) {
  // The length counts bytes, not characters, which matters for product names outside ASCII.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class LoopbackListenerTest : public ::testing::Test {
 protected:
  // Runs the wait in the background so that the test thread can play the browser. The deadline
  // covers the whole wait and is fixed when this is called, while the read timeout limits a single
  // connection. The listener is already bound, so a test may connect straight away.
  std::future<std::expected<std::string, ApiError>> wait(std::chrono::milliseconds deadline = 60s,
                                                         std::chrono::milliseconds read_timeout = 5s) {
    return base::spawn_future(
        listener.wait_for_code("the-state", product, steady_clock::now() + deadline, read_timeout));
  }

  std::string redirect(std::string_view query) {
    return visit(listener.port(), "GET /callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  LoopbackListener listener = LoopbackListener::bind().value();
  // Twelve characters but fourteen bytes in UTF-8, since two letters take two bytes each. A
  // Content-Length counted in characters would not match the expected answer.
  std::string product = "Zarv\u00e9l Dr\u00efve";
};

TEST_F(LoopbackListenerTest, AnswersTheRedirectWithTheSuccessPageAndHandsOverTheCode) {
  auto code = wait();
  EXPECT_EQ(redirect("code=the-code&state=the-state"), ok_with(success_page_text(product)));
  EXPECT_EQ(code.get(), "the-code");
}

TEST_F(LoopbackListenerTest, AnswersRequestsWithoutCodeAndStateWith404AndKeepsWaiting) {
  auto code = wait();
  EXPECT_EQ(visit(listener.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFound);
  EXPECT_EQ(redirect("code=only"), kNotFound);
  EXPECT_EQ(redirect("state=the-state"), kNotFound);
  // A refusal by the provider carries no code, so it is treated like a stray request: it gets a
  // 404 and the wait goes on.
  EXPECT_EQ(redirect("error=access_denied&state=the-state"), kNotFound);
  EXPECT_EQ(redirect("state=the-state&code=late"), ok_with(success_page_text(product)));
  EXPECT_EQ(code.get(), "late");
}

TEST_F(LoopbackListenerTest, ClosesASilentConnectionAndServesTheNext) {
  LogCapture log("tq_api_ext::auth");
  // The read timeout is far shorter than the deadline, so a connection that sends nothing is
  // dropped after 50 ms without ending the sign-in.
  auto code = wait(60s, 50ms);
  EXPECT_EQ(visit(listener.port(), ""), "") << "closed without an answer";
  EXPECT_EQ(redirect("code=the-code&state=the-state"), ok_with(success_page_text(product)));
  EXPECT_EQ(code.get(), "the-code");
  EXPECT_THAT(log.lines(spdlog::level::debug),
              ElementsAre("loopback connection sent nothing in time \u2014 waiting for the next"));
}

TEST_F(LoopbackListenerTest, AWrongStateGetsTheMismatchPageAndEndsTheSignIn) {
  auto code = wait();
  // Unlike a request without a state, one with a wrong state ends the wait at once. The browser
  // still gets status 200, and only the page tells of the mismatch.
  EXPECT_EQ(redirect("code=the-code&state=forged"), ok_with(kStateMismatchPage));
  const auto ended = code.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), ApiError::network("auth state mismatch"));
}

TEST_F(LoopbackListenerTest, EndsAtTheDeadlineWithoutARedirect) {
  const auto ended = wait(100ms).get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), ApiError::network("auth redirect timed out"));
}

TEST(LoopbackListenerBind, ListensOnItsOwnLoopbackPort) {
  const auto first = LoopbackListener::bind();
  const auto second = LoopbackListener::bind();
  ASSERT_TRUE(first && second);
  // Port 0 asks the system to choose, so a listener must report the number it was given. Both
  // listeners are alive here and therefore cannot share one.
  EXPECT_NE(first->port(), 0);
  EXPECT_NE(first->port(), second->port());
}

TEST(OpenInBrowser, HandsTheUrlToXdgOpenAsOneArgumentWithoutAShell) {
  const auto opened_file = std::filesystem::temp_directory_path() / ("tq-opened-" + std::to_string(::getpid()));
  // False in the process that started the test, which comes back here after the fresh one has
  // ended and removes the file. The changed PATH puts the fake opener first, and only for the
  // fresh process.
  if (!tq::testing::in_fresh_process({{"PATH", std::string(TQ_FAKE_OPENER_DIR) + ":/usr/bin:/bin"},
                                      {"TQ_OPENED", opened_file.string()}})) {
    std::filesystem::remove(opened_file);
    return;
  }
  // Taken from the environment because the fresh process has a pid of its own, and `opened_file`
  // would name a different file there.
  const std::filesystem::path opened = std::getenv("TQ_OPENED");
  // A shell would split this at the space, "&" and ";" and run the parts in "$()" and backticks.
  // The URL has to arrive unchanged as the only recorded line.
  const std::string url = "https://login.example/auth?a=1&b=$(printf x);c d`id`";
  ASSERT_TRUE(open_in_browser(url));
  // The opener runs on its own; a missing file after a minute is a failure, not a wait.
  for (int tries = 0; tries < 600 && !std::filesystem::exists(opened); ++tries) std::this_thread::sleep_for(100ms);
  std::ifstream in(opened);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre(url));
}

TEST(OpenInBrowser, AnOpenerThatCannotBeStartedIsAnIoFailure) {
  // No xdg-open can be found on this PATH, so the start itself fails and the caller learns of it
  // from the returned error.
  if (!tq::testing::in_fresh_process({{"PATH", "/nonexistent"}})) return;
  EXPECT_EQ(open_in_browser("https://login.example/auth").error(),
            ApiError::io("open browser: No such file or directory"));
}

}  // namespace
}  // namespace tq::api
