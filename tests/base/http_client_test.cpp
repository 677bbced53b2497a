// The HTTP client against the fake firm service over real TLS on loopback.

#include "tq/base/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "holding_relay.hpp"
#include "http_test_support.hpp"
#include "tq/base/command_output.hpp"
#include "tq/base/http/request_builder.hpp"

namespace tq::base::http {
namespace {

using namespace std::chrono_literals;
using testing::send;
using testing::test_settings;
using tq::testing::FakeFirm;
using tq::testing::Reply;
using Kind = Failure::Kind;

// Each test builds its own fixture and so its own FakeFirm. That is why a test can read
// requests().at(0) as the first request it caused itself, and can register replies for the same
// path as another test without clashing.
class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, so the trust in the test CA is in place before a
  // test makes its client.
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  std::string url(const std::string& target) const { return firm.base_url() + target; }
  // Leaves the method at its default. The tests register the replies for these requests under GET,
  // so they rely on that default.
  Request get(const std::string& target) const { return Request{.url = url(target)}; }

  FakeFirm firm;
};

TEST_F(HttpClientTest, SendsDefaultHeadersUserAgentAndTheRequestsOwnFields) {
  firm.always("GET", "/v1/me", Reply::json(200, R"({"id":"u1"})"));
  auto settings = test_settings();
  // X-Replaced is spelled x-replaced in the request's own fields below, so the replacement has to
  // match names without regard to case.
  settings.default_headers = {{"X-Desktop-Device", "dev-1"}, {"X-Replaced", "default"}};
  const Client client(settings);

  auto request = get("/v1/me?view=full%20name");
  request.headers = {{"Authorization", "Bearer t"}, {"x-replaced", "mine"}};
  const auto outcome = send(client, request);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->body, R"({"id":"u1"})");
  EXPECT_EQ(outcome->header("content-type"), "application/json");
  EXPECT_FALSE(outcome->body_failure);
  const auto sent = firm.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/me?view=full%20name");
  EXPECT_EQ(sent.header("User-Agent"), "tq-test/1");
  EXPECT_EQ(sent.header("X-Desktop-Device"), "dev-1");
  EXPECT_EQ(sent.header("Authorization"), "Bearer t");
  // The count shows that the default was replaced, not sent next to the request's own field.
  EXPECT_EQ(sent.headers.count("X-Replaced"), 1u);
  EXPECT_EQ(sent.header("X-Replaced"), "mine");
}

// Sends each body to a path of its own and compares the bytes the server received with the bytes
// given.
TEST_F(HttpClientTest, SendsEachMethodWithItsBodyExactlyAsGiven) {
  const Client client(test_settings());
  // Key order and escaping are chosen so that parsing and writing the text again would show:
  // nlohmann::json would sort "a" before "b" and write the escape as the character itself.
  const std::string json = R"({"b":1,"a":"\u00e9"})";
  struct Case {
    Method method;
    std::string name;
    std::variant<std::monostate, std::string, StreamedBody> body;
    std::string expected_body;
  };
  // The raw body holds a NUL, so its length is given explicitly: 9 bytes for "raw bytes", 1 for
  // the NUL and 8 for "with nul" make 18. Without it the string would end at the NUL. The last two
  // cases send no body, one of them with POST, a method that normally has one.
  const std::vector<Case> cases = {
      {Method::post, "POST", json, json},
      {Method::put, "PUT", std::string("raw bytes\0with nul", 18), std::string("raw bytes\0with nul", 18)},
      {Method::patch, "PATCH", json, json},
      {Method::del, "DELETE", std::monostate{}, ""},
      {Method::post, "POST", std::monostate{}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The index keeps the two POST cases apart, as /v1/items/0 and /v1/items/4, so that at(0)
    // below finds the request of the case at hand.
    const std::string path = "/v1/items/" + std::to_string(i);
    firm.always(c.name, path, Reply{.status = 204});
    Request request{.method = c.method, .url = url(path), .body = c.body};
    if (!std::holds_alternative<std::monostate>(c.body)) request.headers = {{"Content-Type", "application/json"}};
    const auto outcome = send(client, request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, 204);
    const auto sent = firm.requests_for(c.name, path).at(0);
    EXPECT_EQ(sent.body, c.expected_body);
    // libcurl can add "Expect: 100-continue" to an upload by itself, which would make the exchange
    // wait for an interim answer.
    EXPECT_EQ(sent.header("Expect"), std::nullopt);
    // No body of ours is ever labelled a form.
    EXPECT_NE(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

// A body made of several segments must arrive as one run of bytes, in order, with its total length
// declared.
TEST_F(HttpClientTest, StreamsARequestBodyAssembledFromTextAndAFile) {
  // The process id in the name keeps test processes that run at the same time from writing to the
  // same file.
  const auto file = std::filesystem::temp_directory_path() / ("tq-http-body-" + std::to_string(::getpid()));
  std::string contents(300'000, 'x');
  // Every seventh byte becomes a letter that depends on its position: 'a' at 0, 'h' at 7, 'o' at
  // 14. The pattern repeats only after 182 bytes, so a piece that is lost, doubled or swapped is
  // likely to change the contents and not just the length.
  for (std::size_t i = 0; i < contents.size(); i += 7) contents[i] = static_cast<char>('a' + i % 26);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the body is built from it.
  std::ofstream(file, std::ios::binary) << contents;
  firm.always("POST", "/upload", Reply{.status = 201});
  const Client client(test_settings());

  auto body = segmented_body({BodySegment::text("--b\r\n"), BodySegment::contents_of(file), BodySegment::text("\r\n--b--")});
  ASSERT_TRUE(body.has_value()) << body.error();
  const auto outcome = send(client, Request{.method = Method::post, .url = url("/upload"), .body = *body});

  // Removed before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  const auto sent = firm.requests().at(0);
  EXPECT_EQ(sent.body, "--b\r\n" + contents + "\r\n--b--");
  // The text segments add 12 bytes: 5 for "--b" with its line end, 7 for the line end and "--b--".
  // With the file's 300,000 that makes 300,012.
  EXPECT_EQ(sent.header("Content-Length"), std::to_string(contents.size() + 12));
}

// The body is built while the file exists and sent after it is gone, so the failure arises when
// the file is opened for sending. The outcome is then an error of kind body, which lets a caller
// tell a local fault from one of the network.
TEST_F(HttpClientTest, AFileThatCannotBeReadFailsTheBodyAndIsNotASendFailure) {
  const auto file = std::filesystem::temp_directory_path() / ("tq-http-gone-" + std::to_string(::getpid()));
  std::ofstream(file) << "soon gone";
  auto body = segmented_body({BodySegment::contents_of(file)});
  ASSERT_TRUE(body.has_value());
  std::filesystem::remove(file);
  const Client client(test_settings());

  const auto outcome = send(client, Request{.method = Method::post, .url = url("/upload"), .body = *body});

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::body);
  EXPECT_THAT(outcome.error().text, ::testing::HasSubstr("cannot open"));
}

// Each case must fail with its own kind, and the firm must have seen no request at the end. A URL
// that names a scheme other than https is a refused scheme; one that cannot be taken as a URL, or
// a header field that breaks the syntax, is an invalid request.
TEST_F(HttpClientTest, RefusesRequestsThatMustNotBeSentBeforeConnecting) {
  const Client client(test_settings());
  const std::string port = std::to_string(firm.port());
  struct Case {
    std::string name;
    Request request;
    Kind kind;
  };
  // The address without a scheme counts as invalid, not as a refused scheme. The line feed matters
  // because it would end the Authorization field and turn the rest of the value into a field of
  // its own.
  const std::vector<Case> cases = {
      {"plain http", Request{.url = "http://127.0.0.1:" + port + "/v1/me"}, Kind::refused_scheme},
      {"ftp", Request{.url = "ftp://127.0.0.1:" + port + "/v1/me"}, Kind::refused_scheme},
      {"no scheme", Request{.url = "127.0.0.1:" + port + "/v1/me"}, Kind::invalid_request},
      {"space in URL", Request{.url = url("/v1/a b")}, Kind::invalid_request},
      {"line feed in a value", Request{.url = url("/v1/me"), .headers = {{"Authorization", "Bearer a\nX-Evil: 1"}}},
       Kind::invalid_request},
      {"delete byte in a value", Request{.url = url("/v1/me"), .headers = {{"X-Device", "a\x7f"}}}, Kind::invalid_request},
      {"colon in a name", Request{.url = url("/v1/me"), .headers = {{"X:Y", "1"}}}, Kind::invalid_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = send(client, c.request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind);
  }
  EXPECT_TRUE(firm.requests().empty());
}

// HTTP permits a tab inside a field value, unlike the line feed and the delete byte refused above,
// so a check that turned away all control characters would be too strict.
TEST_F(HttpClientTest, ATabInAHeaderValueIsAllowed) {
  firm.always("GET", "/v1/me", Reply{.status = 200});
  const Client client(test_settings());
  auto request = get("/v1/me");
  request.headers = {{"X-Note", "a\tb"}};
  const auto outcome = send(client, request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(firm.requests().at(0).header("X-Note"), "a\tb");
}

TEST_F(HttpClientTest, AClosedPortIsAConnectFailureWithLibcurlsText) {
  std::uint16_t closed_port = 0;
  {
    // A server that lives only in this block yields a port number that was free to listen on and
    // has no listener once the block ends.
    const FakeFirm gone;
    closed_port = gone.port();
  }
  const Client client(test_settings());
  const auto outcome = send(client, Request{.url = "https://127.0.0.1:" + std::to_string(closed_port) + "/v1/me"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::connect);
  EXPECT_THAT(outcome.error().text, ::testing::HasSubstr("127.0.0.1"));
}

// The client is built while SSL_CERT_FILE names an empty bundle, so it has no authority to check
// the firm's certificate against.
TEST_F(HttpClientTest, AServerTheTrustStoreDoesNotVouchForIsAConnectFailure) {
  const auto* trusted = std::getenv("SSL_CERT_FILE");
  // Copied into a string, because the pointer from getenv may no longer hold the old value once
  // setenv has changed the variable.
  const std::string kept = trusted ? trusted : "";
  const auto empty_bundle = std::filesystem::temp_directory_path() / ("tq-empty-ca-" + std::to_string(::getpid()));
  std::ofstream(empty_bundle) << "";
  setenv("SSL_CERT_FILE", empty_bundle.c_str(), 1);
  const Client untrusting(test_settings());
  // Put back before the request is sent. The test can therefore pass only if the client settles
  // its trust store when it is constructed, and clients made later find the test CA again.
  setenv("SSL_CERT_FILE", kept.c_str(), 1);

  const auto outcome = send(untrusting, get("/v1/me"));
  std::filesystem::remove(empty_bundle);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::connect);
  // The handshake fails before any HTTP is sent, so the firm has no request to record.
  EXPECT_TRUE(firm.requests().empty());
}

TEST_F(HttpClientTest, AServerThatStaysSilentPastTheReadTimeOutIsATimeOut) {
  // The delay is far longer than the 300 ms the client waits, so the reply cannot arrive before
  // the time-out.
  firm.always("GET", "/v1/slow", Reply{.status = 200, .body = "late", .delay = 10min});
  auto settings = test_settings();
  settings.read_timeout = 300ms;
  const Client client(settings);

  const auto outcome = send(client, get("/v1/slow"));

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, Kind::timeout);
  // One recorded request shows that the time-out struck while waiting for the reply, not while
  // connecting, and that the client did not send the request again.
  EXPECT_EQ(firm.requests().size(), 1u);
}

// Once a head has arrived the outcome holds a response, even if the body then breaks off; the
// break is reported in body_failure with kind send. The status makes no difference: the 200 is cut
// after 100 of 10,000 bytes and the 500 after 10, with the same result.
TEST_F(HttpClientTest, AConnectionDroppedMidBodyKeepsTheResponseAndReportsTheBody) {
  firm.always("GET", "/v1/big", Reply{.status = 200, .body = std::string(10'000, 'z'), .drop_after = 100});
  firm.always("GET", "/v1/big-error", Reply{.status = 500, .body = std::string(10'000, 'e'), .drop_after = 10});
  const Client client(test_settings());

  for (const std::string target : {"/v1/big", "/v1/big-error"}) {
    SCOPED_TRACE(target);
    const auto outcome = send(client, get(target));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    ASSERT_TRUE(outcome->body_failure.has_value());
    EXPECT_EQ(outcome->body_failure->kind, Kind::send);
    EXPECT_FALSE(outcome->body_failure->text.empty());
  }
}

// The status decides where the body goes. A 200 flows into the sink and leaves the response's body
// empty; a 404 bypasses the sink, so that the caller can read the error and its own output is not
// mixed with it.
TEST_F(HttpClientTest, ASinkTakesASuccessfulBodyAndAnErrorBodyStaysInTheResponse) {
  const std::string payload(200'000, 'p');
  firm.always("GET", "/v1/content", Reply{.status = 200, .body = payload});
  firm.always("GET", "/v1/missing", Reply::json(404, R"({"code":"not_found"})"));
  const Client client(test_settings());
  // The lambda captures the pointer by value, so copies of the sink made along with the request
  // append to this same string.
  auto streamed = std::make_shared<std::string>();
  const auto into = [streamed](std::string_view chunk) {
    streamed->append(chunk);
    // True asks for more; false ends the transfer, as the next test shows.
    return true;
  };

  const auto content = send(client, Request{.url = url("/v1/content"), .sink = into});
  ASSERT_TRUE(content.has_value()) << content.error().text;
  EXPECT_EQ(*streamed, payload);
  EXPECT_TRUE(content->body.empty());

  // Emptied so that the last check shows that none of the 404's body reached the sink.
  streamed->clear();
  const auto missing = send(client, Request{.url = url("/v1/missing"), .sink = into});
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"code":"not_found"})");
  EXPECT_TRUE(streamed->empty());
}

// The head had arrived when the sink refused, so the outcome still holds a response. The kind is
// body, where a dropped connection gives send.
TEST_F(HttpClientTest, ASinkThatRefusesEndsTheBodyAsABodyFailure) {
  firm.always("GET", "/v1/content", Reply{.status = 200, .body = std::string(50'000, 'p')});
  const Client client(test_settings());

  const auto outcome =
      send(client, Request{.url = url("/v1/content"), .sink = [](std::string_view) { return false; }});

  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->body_failure.has_value());
  EXPECT_EQ(outcome->body_failure->kind, Kind::body);
}

// The head check runs between the head and the first chunk. Refusing there ends the exchange
// before the sink gets a byte, which is what makes a huge reply cheap to turn down.
TEST_F(HttpClientTest, AHeadCheckSeesASuccessfulHeadBeforeTheBodyAndMayRefuseItAtOnce) {
  const auto zeros = [](std::size_t, std::size_t length) { return std::string(length, '0'); };
  // The shift gives 10 GiB, 10,737,418,240 bytes; it is done in std::size_t because the result
  // does not fit in an int. The body is generated piece by piece, so it is never held whole.
  firm.always("GET", "/v1/huge", Reply{.status = 200, .generate = zeros, .generated_size = std::size_t{10} << 30});
  firm.always("GET", "/v1/small", Reply{.status = 200, .headers = {{"X-Kind", "small"}}, .body = "ok"});
  firm.always("GET", "/v1/missing", Reply::json(404, R"({"code":"not_found"})"));
  const Client client(test_settings());
  std::size_t sunk = 0;
  std::vector<std::string> heads;
  const auto into = [&sunk](std::string_view chunk) {
    sunk += chunk.size();
    return true;
  };
  const auto small_only = [&heads, &sunk](const Response& head) {
    // Each entry records the status, the X-Kind field and the bytes sunk so far. The last number
    // is 0 only if the check ran before the body: "200 small 0" for the small reply.
    heads.push_back(std::to_string(head.status) + " " + std::string(head.header("X-Kind").value_or("-")) + " " +
                    std::to_string(sunk));
    // Accepts just the reply whose declared length is 2, the size of "ok".
    return head.header("Content-Length") == "2";
  };

  const auto huge = send(client, Request{.url = url("/v1/huge"), .sink = into, .sink_head = small_only});
  ASSERT_TRUE(huge.has_value()) << huge.error().text;
  ASSERT_TRUE(huge->body_failure.has_value());
  EXPECT_EQ(huge->body_failure->kind, Kind::body);
  // Besides showing the refusal, this zero is the starting point for the count of 2 below.
  EXPECT_EQ(sunk, 0u);

  const auto small = send(client, Request{.url = url("/v1/small"), .sink = into, .sink_head = small_only});
  ASSERT_TRUE(small.has_value()) << small.error().text;
  EXPECT_FALSE(small->body_failure);
  EXPECT_EQ(sunk, 2u);

  const auto missing = send(client, Request{.url = url("/v1/missing"), .sink = into, .sink_head = small_only});
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(missing->body, R"({"code":"not_found"})");

  // Three requests but two entries: the 404 was not offered to the check, since its body was not
  // meant for the sink.
  EXPECT_EQ(heads, (std::vector<std::string>{"200 - 0", "200 small 0"})) << "an error body is no sink's business";
}

// The same limit is applied to a slow and to a fast reply, so the test also shows that an ordinary
// transfer is not cut off.
TEST_F(HttpClientTest, ABodyTrickledBelowTheLowSpeedLimitEndsAsTooSlow) {
  // Each call waits 50 ms and yields at most 4 bytes, so no more than about 80 bytes a second,
  // well under the limit of 1024. The million bytes would take some three and a half hours, so it
  // is the limit that ends the transfer.
  const auto trickle = [](std::size_t, std::size_t length) {
    std::this_thread::sleep_for(50ms);
    return std::string(std::min<std::size_t>(length, 4), 't');
  };
  firm.always("GET", "/v1/trickle", Reply{.status = 200, .generate = trickle, .generated_size = 1'000'000});
  firm.always("GET", "/v1/fast", Reply{.status = 200, .body = std::string(100'000, 'f')});
  const Client client(test_settings());
  const LowSpeedLimit limit{.bytes_per_second = 1024, .period = 1s};

  const auto trickled = send(client, Request{.url = url("/v1/trickle"), .low_speed_limit = limit});
  ASSERT_TRUE(trickled.has_value()) << trickled.error().text;
  ASSERT_TRUE(trickled->body_failure.has_value());
  EXPECT_EQ(trickled->body_failure->kind, Kind::too_slow) << trickled->body_failure->text;

  const auto fast = send(client, Request{.url = url("/v1/fast"), .low_speed_limit = limit});
  ASSERT_TRUE(fast.has_value()) << fast.error().text;
  EXPECT_FALSE(fast->body_failure);
  EXPECT_EQ(fast->body.size(), 100'000u);
}

// The limit applies to a body collected in the response, whatever the status. A body passed on to
// a sink does not pile up there and may be longer.
TEST_F(HttpClientTest, AReplyReadWholeEndsAtTheLimitButASinkTakesAnyLength) {
  const auto zeros = [](std::size_t, std::size_t length) { return std::string(length, '0'); };
  firm.always("GET", "/v1/long", Reply{.status = 200, .body = std::string(150'000, 'l')});
  firm.always("GET", "/v1/long-error", Reply{.status = 500, .body = std::string(150'000, 'e')});
  firm.always("GET", "/v1/endless", Reply{.status = 200, .generate = zeros, .generated_size = 50'000'000});
  // Exactly the limit, which is still allowed; the other replies go beyond it.
  firm.always("GET", "/v1/exact", Reply{.status = 200, .body = std::string(100'000, 'x')});
  auto settings = test_settings();
  settings.max_reply_bytes = 100'000;
  const Client client(settings);

  for (const std::string target : {"/v1/long", "/v1/long-error", "/v1/endless"}) {
    SCOPED_TRACE(target);
    const auto outcome = send(client, get(target));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    ASSERT_TRUE(outcome->body_failure.has_value());
    EXPECT_EQ(outcome->body_failure->kind, Kind::body);
    EXPECT_EQ(outcome->body_failure->text, "the reply is longer than 100000 bytes");
    // The part received before the limit may stay in the response, but never more than the limit.
    EXPECT_LE(outcome->body.size(), 100'000u);
  }
  const auto exact = send(client, get("/v1/exact"));
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->body_failure);
  EXPECT_EQ(exact->body.size(), 100'000u);

  std::size_t streamed = 0;
  const auto into = [&streamed](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  // The reply that failed above with 150,000 bytes now arrives whole, because a sink takes it.
  const auto sunk = send(client, Request{.url = url("/v1/long"), .sink = into});
  ASSERT_TRUE(sunk.has_value());
  EXPECT_FALSE(sunk->body_failure);
  EXPECT_EQ(streamed, 150'000u);
}

// build() hands back either a finished request or the failure, without anything being sent.
TEST_F(HttpClientTest, ABuilderChecksWhatItBuilt) {
  auto client = std::make_shared<const Client>(test_settings());
  // The byte \xff is not valid UTF-8, for which nlohmann's dump() throws by default. The body must
  // carry the replacement character instead, the bytes EF BF BD. The keys come out sorted, "a"
  // before "b".
  auto good = RequestBuilder(client, Method::post, url("/v1/x")).json(nlohmann::json{{"b", 1}, {"a", "\xff"}}).build();
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(std::get<std::string>(good->body), "{\"a\":\"\xef\xbf\xbd\",\"b\":1}");
  EXPECT_EQ(find_header(good->headers, "content-type"), "application/json");

  // The line end inside the value is refused with the same kind that send() gives for such a
  // header, only earlier.
  auto bad = RequestBuilder(client, Method::get, url("/v1/x")).header("Authorization", "Bearer \r\n").build();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, Kind::invalid_request);
}

TEST_F(HttpClientTest, CancellingTheAwaitingTaskAbandonsTheExchange) {
  firm.always("GET", "/v1/forever", Reply{.status = 200, .delay = 10min});
  firm.always("GET", "/v1/me", Reply{.status = 200, .body = "still here"});
  const Client client(test_settings());
  const auto executor = Runtime::instance().executor();
  asio::cancellation_signal signal;
  // Receives the exception the coroutine ended with, or null if it completed normally.
  std::promise<std::exception_ptr> ended;

  // Binding the slot to the completion handler ties the signal to this coroutine: emitting it
  // cancels whatever the coroutine is awaiting.
  asio::co_spawn(executor, client.send(get("/v1/forever")),
                 asio::bind_cancellation_slot(signal.slot(), [&ended](std::exception_ptr error, Outcome) {
                   ended.set_value(error);
                 }));
  // Waits until the firm has the request, so that the cancellation meets an exchange in flight and
  // not one that has yet to start.
  ASSERT_TRUE(firm.wait_for(1, 30s));
  // Emitted on the executor because a cancellation signal is not thread-safe and the coroutine
  // runs there, not on the test's thread.
  asio::post(executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  // Blocks until the handler has run, so the signal and the promise outlive their use by the
  // coroutine.
  const auto error = ended.get_future().get();

  ASSERT_TRUE(error) << "the cancelled exchange completed";
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& aborted) {
    EXPECT_EQ(aborted.code(), asio::error::operation_aborted);
  }
  // The same client must still serve requests after an exchange was abandoned.
  const auto after = send(client, get("/v1/me"));
  ASSERT_TRUE(after.has_value()) << after.error().text;
  EXPECT_EQ(after->body, "still here");
}

// The server's last handshake flight is let through while the runtime thread is busy, and the
// exchange is abandoned on the runtime thread right after: the socket event that the flight
// queued comes before the abandoned exchange has left libcurl's hands, and completes the
// handshake. It must not send the request its caller gave up.
TEST_F(HttpClientTest, AnExchangeAbandonedOnTheRuntimeThreadIsNotSentByASocketEventQueuedBefore) {
  firm.always("GET", "/v1/given-up", Reply{.status = 200, .body = "too late"});
  tq::testing::HoldingRelay relay(firm.port());
  const Client client(test_settings());
  const auto executor = Runtime::instance().executor();
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> ended;
  // Addressed to the relay's port, so the handshake passes through the relay, which can hold back
  // the server's part of it.
  const Request given_up{.url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/v1/given-up"};

  asio::co_spawn(executor, client.send(given_up),
                 asio::bind_cancellation_slot(signal.slot(), [&ended](std::exception_ptr error, Outcome) {
                   ended.set_value(error);
                 }));
  // From here on the client has sent its hello and waits for the answer that the relay is holding,
  // so the order of the next steps is in the test's hands.
  ASSERT_TRUE(relay.wait_for_held_reply(50ms, 30s)) << "the server answered the client's hello";
  std::promise<void> turned;
  // Sleeping in this handler keeps the runtime thread from handling the socket while the released
  // bytes arrive. The signal is posted, not emitted in place, so this handler returns first.
  asio::post(executor, [&] {
    relay.release();
    std::this_thread::sleep_for(20ms);  // the client's socket turns readable meanwhile
    asio::post(executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
    turned.set_value();
  });
  turned.get_future().wait();

  ASSERT_TRUE(ended.get_future().get()) << "the abandoned exchange completed";
  // The firm's record is final only once its side of the connection has closed; looking earlier
  // could miss a request still on its way.
  ASSERT_TRUE(relay.wait_until_server_closed(30s));
  EXPECT_TRUE(firm.requests_for("GET", "/v1/given-up").empty());
}

// The name /proc gives the socket of this process's connection to `port` ("socket:[inode]").
std::optional<std::string> socket_connected_to(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The entries are named by descriptor number. The directory opened for this listing is among
    // them, but it is no socket, so getpeername fails and it is skipped, as are listening sockets.
    const int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // The peer's port is in network byte order. An accepted socket has the connecting side's port
    // as its peer, so it is the client's end that matches.
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    std::error_code error;
    // The error_code form makes an unreadable link a reason to go on with the next entry, not an
    // exception.
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) return target.string();
  }
  return std::nullopt;
}

// Programs the process starts (the desktop app's launcher, helpers) would otherwise hold the
// TLS connections of the pool open, and could write into them.
TEST_F(HttpClientTest, APooledConnectionIsNotInheritedByAProgramTheProcessStarts) {
  firm.always("GET", "/v1/kept", Reply{.status = 200, .body = "kept"});
  const Client client(test_settings());
  // Completing one exchange leaves its connection open for reuse, which gives the test a socket to
  // look for.
  ASSERT_TRUE(send(client, get("/v1/kept")).has_value());
  const auto pooled = socket_connected_to(firm.port());
  ASSERT_TRUE(pooled) << "the connection stays in the pool";

  // Here /proc/self is the ls process, so the listing shows the descriptors it was started with.
  // The inode in "socket:[inode]" identifies the socket across processes, whatever its number.
  const auto inherited = command_output({"ls", "-l", "/proc/self/fd"});

  ASSERT_TRUE(inherited) << inherited.error().message();
  EXPECT_EQ(inherited->find(*pooled), std::string::npos) << *inherited;
}

// A connection's socket is watched from its opening to its closing, across the requests of a
// kept-alive connection. Connections ended every way in turn, so that socket numbers come back
// again and again, must each leave nothing watched or open behind them.
TEST_F(HttpClientTest, ConnectionsEndedEveryWayLeaveNoSocketBehind) {
  firm.always("GET", "/v1/kept", Reply{.status = 200, .body = "kept"});
  firm.always("GET", "/v1/closed", Reply{.status = 200, .headers = {{"Connection", "close"}}, .body = "closed"});
  firm.always("GET", "/v1/cut", Reply{.status = 200, .body = std::string(10'000, 'c'), .drop_after = 10});
  firm.always("GET", "/v1/hung-up", Reply{.status = 200, .body = "never", .hang_up = true});
  struct Case {
    std::string target;
    bool whole;  // the body arrives whole
  };
  // Each /v1/kept leaves a live connection that the next target can reuse and then end in its own
  // way. The last one carries over into the next round.
  const std::vector<Case> cases = {{"/v1/kept", true},    {"/v1/closed", true}, {"/v1/kept", true},
                                   {"/v1/cut", false},    {"/v1/kept", true},   {"/v1/hung-up", false},
                                   {"/v1/kept", true}};
  const Client client(test_settings());
  const auto open_descriptors = [] {
    // The count includes the descriptor of the listing itself. It is there in both counts, so it
    // cancels out when they are compared.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };

  std::optional<std::ptrdiff_t> after_first_round;
  for (int round = 0; round < 20; ++round) {
    for (const auto& [target, whole] : cases) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << target);
      const auto outcome = send(client, get(target));
      // A body that breaks off leaves a response with a body_failure, while a connection ended
      // before any head leaves no response, so both are tested.
      const bool arrived_whole = outcome.has_value() && !outcome->body_failure;
      ASSERT_EQ(arrived_whole, whole) << (outcome ? "" : outcome.error().text);
    }
    // The baseline is taken after a full round so that whatever the first exchanges open for good
    // is already counted.
    if (!after_first_round) after_first_round = open_descriptors();
  }
  // Each round ends three connections; a socket left open by each would add sixty.
  EXPECT_LE(open_descriptors(), *after_first_round + 4);
}
// Only a plain decimal length counts: anything else is as if no length was declared.
TEST(ResponseTest, TheDeclaredLengthIsAPlainDecimalNumberThatFits) {
  // The third value is 2^64 - 1, the largest that fits; one more must give no length instead of
  // wrapping round to 0. The nullopt input means that the field is absent, the empty string that
  // it is there without a value.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1048576", 1048576},
      {"18446744073709551615", 18446744073709551615u},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [value, length] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    Response response;
    if (value) response.headers.emplace_back("Content-Length", *value);
    EXPECT_EQ(response.declared_length(), length);
  }
}

}  // namespace
}  // namespace tq::base::http
