// Checks the fake firm service through a real TLS client that verifies the test CA.

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace tq::testing {
namespace {

using namespace std::chrono_literals;

// Keeps curl's own result apart from the HTTP status, because tests of cut connections need the
// first while there may be no status at all, which leaves it 0. The headers are the raw text as
// received, line ends included.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body{};
};

// Filled with designated initializers, so a test names only what departs from a plain GET.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers{};
  std::string body{};
  // "HOST:PORT:ADDRESS" entries, as curl's own name resolution overrides.
  std::vector<std::string> resolve{};
};

// Serves as both the body and the header callback, which curl calls with the same signature. A
// return value other than the bytes offered would abort the transfer.
size_t append(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// Returns whatever happened without asserting, because several tests expect the transfer to fail.
Fetched fetch(const Request& request) {
  Fetched fetched;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  // curl_slist_append returns the list's head, and a null list starts a new one. With no headers
  // the pointer stays null and curl sends its defaults.
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_slist* resolve = nullptr;
  for (const auto& entry : request.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Changes the method's name on the request line only; whether a body is sent depends on the
  // POSTFIELDS options below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Setting POSTFIELDS makes curl send a body and a form Content-Type, so a request without a body
  // has to skip it.
  if (!request.body.empty()) {
    // The explicit size lets a body contain zero bytes, as the journal test's does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched.headers);
  fetched.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  // The lists are freed last, since the handle refers to them until it is cleaned up.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return fetched;
}

Fetched get(const std::string& url) { return fetch({.url = url}); }

class FakeFirmTest : public ::testing::Test {
 protected:
  // The target is appended untouched, so percent escapes reach the server as the test wrote them.
  std::string url(const std::string& target) const { return firm.base_url() + target; }

  FakeFirm firm;
};

// The certificate has to hold for the address as well as for the name, since curl checks it
// against whichever the URL uses.
TEST_F(FakeFirmTest, ServesScriptedReplyToVerifyingClientUnderBothServerNames) {
  firm.always("GET", "/v1/ping", Reply{.status = 503, .headers = {{"Retry-After", "7"}}, .body = "busy"});

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const Fetched fetched = get("https://" + host + ":" + std::to_string(firm.port()) + "/v1/ping");
    ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, 503);
    EXPECT_EQ(fetched.body, "busy");
    EXPECT_NE(fetched.headers.find("Retry-After: 7\r\n"), std::string::npos);
  }
}

TEST(FakeFirmAddress, ListensOnTheGivenAddressAndPort) {
  FakeFirm first;
  // Takes the port the first server already has, which works because the address differs. The two
  // distinct bodies show that requests don't end up at the wrong server.
  FakeFirm second({.host = "127.0.0.2", .port = first.port()});
  first.always("GET", "/who", Reply{.body = "first"});
  second.always("GET", "/who", Reply{.body = "second"});

  EXPECT_EQ(second.port(), first.port());
  EXPECT_EQ(second.base_url(), "https://127.0.0.2:" + std::to_string(first.port()));
  EXPECT_EQ(get(first.base_url() + "/who").body, "first");
  EXPECT_EQ(get(second.base_url() + "/who").body, "second");
}

// The accepted hosts have exactly one label in front of the domain; the bare domain and another
// ending must fail.
TEST_F(FakeFirmTest, VerifiesUnderTheFleetsHostNamesButNoOthers) {
  firm.always("GET", "/v1/ping", Reply{.body = "pong"});
  const struct {
    std::string host;
    bool verifies;
  } cases[] = {
      {"acme-api.zarvel.app", true},
      {"acme-auth.zarvel.app", true},
      {"acme.zarvel.app", true},
      {"zarvel.app", false},
      {"acme.zarvel.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string port = std::to_string(firm.port());

    const Fetched fetched =
        fetch({.url = "https://" + c.host + ":" + port + "/v1/ping", .resolve = {c.host + ":" + port + ":127.0.0.1"}});

    // A host that the certificate doesn't cover shows up as a curl error, so there is no body to
    // compare for it.
    EXPECT_EQ(fetched.code == CURLE_OK, c.verifies) << curl_easy_strerror(fetched.code);
    if (c.verifies) {
      EXPECT_EQ(fetched.body, "pong");
    }
  }
}

TEST_F(FakeFirmTest, JournalKeepsTargetHeadersAndBodyAsSent) {
  const std::string target = "/v1/files/a%2Fb%20c?name=x%2By&q=%C3%A9";
  // The length is given because the text holds a zero byte: 3 + 1 + 5 + 1 = 10. Built from the
  // literal alone, the string would end after "raw".
  const std::string body("raw\0bytes\xff", 10);

  // No route is set up for this target, so the request is journaled although nothing is scripted
  // to answer it.
  fetch({.method = "POST", .url = url(target), .headers = {"X-Firm-Token: t1"}, .body = body});

  // Requests are looked up by the path still in its escaped form and without the query.
  const auto journal = firm.requests_for("POST", "/v1/files/a%2Fb%20c");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, target);
  EXPECT_EQ(journal[0].query(), "name=x%2By&q=%C3%A9");
  // Sent as "X-Firm-Token" and found in lower case: header lookup ignores case.
  EXPECT_EQ(journal[0].header("x-firm-token"), "t1");
  EXPECT_EQ(journal[0].body, body);
}

TEST_F(FakeFirmTest, KeepsBodiesByteForByteThatHttplibWouldRewrite) {
  // A complete multipart form, which an HTTP library may take apart into fields; the journal has
  // to hold the original bytes.
  const std::string multipart =
      "--b1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nhello\r\n--b1--\r\n";
  // Two hundred equal characters compress well, so a server that honoured the gzip header below
  // would do so. curl isn't told to decode, which means a compressed reply would arrive changed
  // and fail the comparison.
  const std::string json(200, ' ');
  firm.always("POST", "/upload", Reply::json(200, json));

  const Fetched fetched = fetch({.method = "POST",
                                 .url = url("/upload"),
                                 .headers = {"Content-Type: multipart/form-data; boundary=b1",
                                             "Accept-Encoding: gzip"},
                                 .body = multipart});

  EXPECT_EQ(fetched.body, json);
  const auto journal = firm.requests();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].body, multipart);
  EXPECT_EQ(journal[0].header("Content-Type"), "multipart/form-data; boundary=b1");
  EXPECT_EQ(journal[0].header("Accept-Encoding"), "gzip");
}

// Two replies are scripted and three requests made: the third gets the second reply again.
TEST_F(FakeFirmTest, RepliesInScriptedOrderThenRepeatsTheLast) {
  firm.script("GET", "/v1/feed", Reply{.status = 500});
  firm.script("GET", "/v1/feed", Reply{.status = 200, .body = "ok"});

  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(get(url("/v1/feed")).status);

  EXPECT_EQ(statuses, (std::vector<long>{500, 200, 200}));
}

TEST_F(FakeFirmTest, HandlersAnswerRoutesWithoutScript) {
  firm.handle("GET", "/v1/folders", [](const RecordedRequest&) { return Reply{.body = "exact"}; });
  // Matches what lies below the folder path, while the exact route above keeps the path itself.
  // The expected body shows that path() leaves escapes alone and drops the query.
  firm.handle_prefix("GET", "/v1/folders/", [](const RecordedRequest& request) {
    return Reply{.body = std::string(request.path())};
  });

  EXPECT_EQ(get(url("/v1/folders")).body, "exact");
  EXPECT_EQ(get(url("/v1/folders/f%201?x=1")).body, "/v1/folders/f%201");
}

TEST_F(FakeFirmTest, ARefusalAnswersBeforeScriptsAndHandlersUntilItIsStoppedOrReset) {
  firm.script("GET", "/v1/feed", Reply{.body = "scripted"});
  firm.handle("POST", "/v1/folders", [](const RecordedRequest&) { return Reply{.body = "handled"}; });
  // Returning nullopt lets the request go on to the scripts and handlers; a Reply answers it on
  // the spot.
  firm.refuse_when([](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.body.find("refused") == std::string::npos) return std::nullopt;
    return Reply{.status = 503, .body = "busy"};
  });

  EXPECT_EQ(fetch({.method = "POST", .url = url("/v1/folders"), .body = "refused name"}).status, 503);
  EXPECT_EQ(fetch({.method = "POST", .url = url("/v1/folders"), .body = "other"}).body, "handled");
  EXPECT_EQ(get(url("/v1/feed")).body, "scripted");
  EXPECT_EQ(firm.requests().size(), 3u) << "a refused request is journaled";
  // An empty function takes the refusal away.
  firm.refuse_when({});
  EXPECT_EQ(fetch({.method = "POST", .url = url("/v1/folders"), .body = "refused name"}).body, "handled");
  // Refuses everything, so the 404 after the reset shows that both this and the scripted reply are
  // gone: otherwise it would be a 429 or a 200.
  firm.refuse_when([](const RecordedRequest&) { return std::optional<Reply>(Reply{.status = 429}); });
  firm.reset();
  EXPECT_EQ(get(url("/v1/feed")).status, 404) << "the reset stops it";
}

TEST_F(FakeFirmTest, AGeneratedBodyArrivesWholeWithItsHeadersInPiecesItWasAskedFor) {
  // 3 MiB and 5 bytes, 3145733 in all, so the body doesn't divide evenly into pieces of 1 MiB and
  // the end has to be cut to size.
  constexpr std::size_t kSize = (3 << 20) + 5;
  // Shared between the test and the copy of the lambda held in the reply, so the record stays
  // valid for both.
  auto asked = std::make_shared<std::vector<std::pair<std::size_t, std::size_t>>>();
  firm.always("GET", "/v1/big",
              Reply{.headers = {{"Content-Type", "application/zip"}, {"X-Mark", "m"}},
                    .generate = [asked](std::size_t offset, std::size_t length) {
                      asked->emplace_back(offset, length);
                      std::string piece(length, '\0');
                      // The value follows from the absolute position. As 251 is prime and shares
                      // no factor with a power of two, a piece repeated or placed 1 MiB off would
                      // show wrong bytes.
                      for (std::size_t i = 0; i < length; ++i) piece[i] = static_cast<char>((offset + i) % 251);
                      return piece;
                    },
                    .generated_size = kSize});

  const Fetched fetched = get(url("/v1/big"));

  ASSERT_EQ(fetched.status, 200);
  ASSERT_EQ(fetched.body.size(), kSize);
  // Samples every 4099th byte, about 770 checks, instead of comparing more than three million one
  // by one.
  for (std::size_t i = 0; i < kSize; i += 4099) ASSERT_EQ(fetched.body[i], static_cast<char>(i % 251)) << i;
  EXPECT_NE(fetched.headers.find("Content-Type: application/zip"), std::string::npos) << fetched.headers;
  EXPECT_NE(fetched.headers.find("X-Mark: m"), std::string::npos);
  // No single request to the generator may exceed 1 MiB, which bounds the memory needed for a
  // large body.
  for (const auto& [offset, length] : *asked) EXPECT_LE(length, std::size_t{1} << 20) << "at " << offset;
}

// A chunked reply announces its length piece by piece, so it must not carry a Content-Length as
// well; the scripted Content-Type still has to come through.
TEST_F(FakeFirmTest, AChunkedBodyArrivesWholeWithoutAContentLength) {
  const std::string body(5000, 'c');
  firm.always("GET", "/v1/chunked", Reply{.headers = {{"Content-Type", "image/png"}}, .body = body, .chunked = true});

  const Fetched fetched = get(url("/v1/chunked"));

  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, body);
  EXPECT_NE(fetched.headers.find("Transfer-Encoding: chunked"), std::string::npos) << fetched.headers;
  EXPECT_EQ(fetched.headers.find("Content-Length"), std::string::npos) << fetched.headers;
  EXPECT_NE(fetched.headers.find("Content-Type: image/png"), std::string::npos) << fetched.headers;
}

TEST_F(FakeFirmTest, AnswersUnscriptedRoutesWith404AndEmptyBody) {
  const Fetched fetched = get(url("/nowhere"));

  EXPECT_EQ(fetched.status, 404);
  EXPECT_EQ(fetched.body, "");
  // Requests without a route are journaled too, so a test can find a call it didn't expect.
  EXPECT_EQ(firm.requests().size(), 1u);
}

TEST_F(FakeFirmTest, ResetForgetsEveryRouteAndTheJournal) {
  firm.script("GET", "/v1/feed", Reply{.body = "first"});
  // Only the first reply is used before the reset, so this one is still queued when it happens.
  // The last check would get "second" if the queue survived.
  firm.script("GET", "/v1/feed", Reply{.body = "second"});
  firm.handle("GET", "/v1/folders", [](const RecordedRequest&) { return Reply{.body = "exact"}; });
  firm.handle_prefix("GET", "/v1/files/", [](const RecordedRequest&) { return Reply{.body = "prefix"}; });
  firm.handle_streaming_prefix("POST", "/bucket/", [](const RecordedRequest&, const FakeFirm::BodyPieces&) {
    return Reply{.status = 204};
  });
  ASSERT_EQ(get(url("/v1/feed")).body, "first");

  firm.reset();

  EXPECT_TRUE(firm.requests().empty());
  // One request for each kind of route registered above: scripted, exact, prefix and streaming.
  for (const Request& request : {Request{.url = url("/v1/feed")}, Request{.url = url("/v1/folders")},
                                 Request{.url = url("/v1/files/a")},
                                 Request{.method = "POST", .url = url("/bucket/o1"), .body = "payload"}}) {
    SCOPED_TRACE(request.method + " " + request.url);
    const Fetched fetched = fetch(request);
    EXPECT_EQ(fetched.status, 404);
    EXPECT_EQ(fetched.body, "");
  }
  // The journal was emptied but goes on recording after a reset.
  EXPECT_EQ(firm.requests().size(), 4u);
  firm.script("GET", "/v1/feed", Reply{.body = "fresh"});
  EXPECT_EQ(get(url("/v1/feed")).body, "fresh") << "nothing scripted before the reset is left queued";
}

TEST_F(FakeFirmTest, DelaysTheReplyButJournalsAtOnce) {
  firm.always("GET", "/slow", Reply{.body = "late", .delay = 300ms});

  const auto start = std::chrono::steady_clock::now();
  const Fetched fetched = get(url("/slow"));
  const auto end = std::chrono::steady_clock::now();

  EXPECT_EQ(fetched.body, "late");
  EXPECT_GE(end - start, 300ms);
  // A wait of zero passes only if the request is already in the journal.
  ASSERT_TRUE(firm.wait_for(1, 0ms));
  // The reply left at least 300 ms after the request was stamped, and end was taken after the
  // reply. The stamp therefore marks arrival, not the time of answering.
  EXPECT_LE(firm.requests()[0].received_at, end - 300ms);
}

TEST_F(FakeFirmTest, DroppedConnectionFailsTheTransferMidBody) {
  // The headers promise 10 bytes and the connection closes after 4, which curl reports as a
  // partial file while keeping what it received.
  firm.always("GET", "/cut", Reply{.body = "0123456789", .drop_after = 4});

  const Fetched fetched = get(url("/cut"));

  EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(fetched.code);
  EXPECT_EQ(fetched.body, "0123");
  EXPECT_NE(fetched.headers.find("Content-Length: 10\r\n"), std::string::npos);
}

TEST_F(FakeFirmTest, AHangUpCutsTheConnectionAfterTheRequestWithoutAByteOfReply) {
  firm.always("POST", "/cut", Reply{.body = "never sent", .hang_up = true});

  const Fetched fetched = fetch({.method = "POST", .url = url("/cut"), .body = "all of it"});

  // The exact error isn't pinned, only that the transfer failed.
  EXPECT_NE(fetched.code, CURLE_OK);
  EXPECT_TRUE(fetched.headers.empty()) << fetched.headers;
  ASSERT_EQ(firm.requests().size(), 1u);
  // The cut comes after the body was read in full, so the client can't tell from the failure that
  // its request had arrived.
  EXPECT_EQ(firm.requests()[0].body, "all of it");
}

TEST_F(FakeFirmTest, StreamingHandlerTakesTheBodyInPiecesAndJournalsOnlyTheHead) {
  std::string received;
  std::size_t pieces = 0;
  // Captures by reference, which holds because received and pieces outlive the fetch and are read
  // only after it has returned.
  firm.handle_streaming_prefix("POST", "/bucket/", [&](const RecordedRequest&, const FakeFirm::BodyPieces& body) {
    // Pulls the body through the callback, and the result says whether all of it came. The handler
    // turns that into 204 or 400.
    const bool whole = body([&](std::string_view piece) {
      received += piece;
      ++pieces;
    });
    return Reply{.status = whole ? 204 : 400};
  });
  std::string sent(1 << 20, '\0');
  // A pattern that varies by position, so lost or swapped pieces would change the result.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 253);

  const Fetched fetched = fetch({.method = "POST", .url = url("/bucket/o1"), .body = sent});

  EXPECT_EQ(fetched.status, 204);
  // Compared inside EXPECT_TRUE so that a failure doesn't print two bodies of 1 MiB.
  EXPECT_TRUE(received == sent);
  EXPECT_GT(pieces, 1u);
  const auto journal = firm.requests_for("POST", "/bucket/o1");
  ASSERT_EQ(journal.size(), 1u);
  // The journal keeps the request without its body, since a streamed body goes to the handler
  // alone.
  EXPECT_EQ(journal[0].body, "");
}

TEST_F(FakeFirmTest, ScriptsAndLongerPlainPrefixesWinOverAStreamingPrefixAndUnreadBodiesAreDropped) {
  // Answers without calling for the body, so the server has to discard the payload itself before
  // it reads the next request.
  firm.handle_streaming_prefix("POST", "/bucket/", [](const RecordedRequest&, const FakeFirm::BodyPieces&) {
    return Reply{.status = 201, .body = "streamed"};
  });
  // Also matches the shorter streaming prefix; the longer one wins, and it gets the body whole in
  // the request.
  firm.handle_prefix("POST", "/bucket/plain/", [](const RecordedRequest& request) {
    return Reply{.body = "plain " + request.body};
  });
  firm.always("POST", "/bucket/scripted", Reply{.body = "scripted"});

  // One handle, so the requests share a kept-alive connection: a body left unread by the
  // streaming handler would be read as the next request.
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_CAINFO, TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "payload");
  std::vector<std::string> bodies;
  for (const char* target : {"/bucket/a", "/bucket/plain/b", "/bucket/scripted", "/bucket/c"}) {
    body.clear();
    // curl copies the URL, so the temporary string may go away after this call. The other options
    // stay set on the handle, which makes each round a POST of the same payload.
    curl_easy_setopt(curl, CURLOPT_URL, url(target).c_str());
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    bodies.push_back(body);
  }
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(curl);

  EXPECT_EQ(bodies, (std::vector<std::string>{"streamed", "plain payload", "scripted", "streamed"}));
  EXPECT_EQ(connects, 0);  // the last request reused the connection
}

TEST(FakeFirmScript, RefusesDropThatWouldNotCutTheBody) {
  FakeFirm firm;
  // Dropping after 2 bytes of a 2-byte body would cut nothing, so the script is refused when it is
  // set up and not at the first request.
  EXPECT_THROW(firm.script("GET", "/cut", Reply{.body = "ab", .drop_after = 2}), std::invalid_argument);
}

}  // namespace
}  // namespace tq::testing
