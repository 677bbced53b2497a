// The identification request and the duplicate check as the service receives them: the body,
// the single attempt on the long client, the form-encoded query, and the replies that do not
// read as the records.

#include <gtest/gtest.h>

#include <tq/testing/fake_document_checks.hpp>

#include <string>
#include <vector>

#include "tq/api/api_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using namespace std::chrono_literals;
using testing::TransportTest;
using tq::testing::FakeStoredDocument;
using tq::testing::Reply;
using tq::testing::run_on_runtime;

constexpr std::string_view kIdentify = "/v1/documents/identify";
constexpr std::string_view kDuplicate = "/v1/documents/duplicate";

// The standard client gives up on a reply after 300 ms; the long client waits.
TransportSettings impatient_settings() {
  // The other limits stay as in the shared test settings, so the wait for a reply is what sets the
  // two clients apart.
  auto settings = testing::shortened_settings();
  settings.read_timeout = 300ms;
  return settings;
}

class DocumentChecksTest : public TransportTest {
 protected:
  std::expected<IdentifyResponse, ApiError> identify(std::vector<IdentifyFile> files) {
    return run_on_runtime(client.identify(IdentifyRequest{std::move(files)}));
  }
  std::expected<DuplicateResult, ApiError> duplicate(std::string account_id, std::string sha256) {
    return run_on_runtime(client.duplicate(std::move(account_id), std::move(sha256)));
  }
  // Reduces results of different types to one optional error, so that a single conditional
  // expression can choose between the two calls.
  template <class T>
  static std::optional<ApiError> failure_of(const std::expected<T, ApiError>& result) {
    if (result) return std::nullopt;
    return result.error();
  }
  // Requests are matched on the path without the query, so a duplicate check counts whatever
  // values it carried.
  std::size_t sent(std::string_view method, std::string_view path) const {
    return firm.requests_for(method, path).size();
  }

  // Declaration order matters from here on: the client is built on the api, the api on the
  // transport, and the transport on the address of the running service. Members are constructed
  // from top to bottom and destroyed in reverse.
  tq::testing::FakeDocumentChecks checks{firm, "/v1"};
  Transport impatient{firm.base_url() + "/v1", impatient_settings()};
  ApiClient api{impatient};
  DocumentsClient client{api};
};

// The reply takes 1 s, well past the standard client's 300 ms, so a successful answer shows that
// the long client carried the request.
TEST_F(DocumentChecksTest, IdentificationSendsTheFilesInOrderAndWaitsOnTheLongClient) {
  firm.always("POST", std::string(kIdentify),
              Reply{.status = 200,
                    .headers = {{"Content-Type", "application/json"}},
                    .body = R"({"results":[{"key":"k2","nameStatus":"off"}]})",
                    .delay = 1s});

  // The two files differ in what is missing: an empty text is still sent as "", while an absent
  // account leaves its key out altogether.
  const auto answer = identify({{"k1", "a.pdf", "Invoice \"7\"", "acc-1"}, {"k2", "b.pdf", "", std::nullopt}});

  ASSERT_TRUE(answer) << answer.error().to_string();
  // The service answered for k2 alone and the client adds nothing for k1. Candidates left out of
  // the reply read as an empty list.
  EXPECT_EQ(answer->results, (std::vector<IdentifyResult>{{"k2", {}, std::nullopt, std::nullopt, "off"}}));
  const auto request = firm.requests_for("POST", kIdentify).at(0);
  EXPECT_EQ(request.body,
            R"({"files":[{"key":"k1","fileName":"a.pdf","text":"Invoice \"7\"","accountId":"acc-1"},)"
            R"({"key":"k2","fileName":"b.pdf","text":""}]})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // An empty list is not short-circuited: a request goes out with an empty files array.
  ASSERT_TRUE(identify({}));
  EXPECT_EQ(firm.requests_for("POST", kIdentify).at(1).body, R"({"files":[]})");
}

// Neither a Retry-After header, a gateway error nor a broken connection may lead to a second
// attempt. Service errors start with the status and body; the reply cut off after three bytes is a
// transport error, of which only the prefix is compared.
TEST_F(DocumentChecksTest, IdentificationIsSentExactlyOnceWhateverGoesWrong) {
  struct Case {
    std::string name;
    Reply reply;
    std::string text_start;
  };
  const std::vector<Case> cases{
      {"service unavailable", Reply{.status = 503, .headers = {{"Retry-After", "1"}}, .body = "busy"},
       "http 503: busy"},
      {"bad gateway", Reply{.status = 502, .body = "gateway"}, "http 502: gateway"},
      {"too many requests", Reply{.status = 429, .headers = {{"Retry-After", "1"}}, .body = "slow down"},
       "http 429: slow down"},
      {"connection lost mid-reply", Reply{.status = 200, .body = R"({"results":[]})", .drop_after = 3},
       "transport: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests and replies of the previous case, without which the count of one below
    // would add up over the table.
    firm.reset();
    firm.always("POST", std::string(kIdentify), c.reply);

    const auto answer = identify({{"k1", "a.pdf", "text", std::nullopt}});

    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().to_string().starts_with(c.text_start)) << answer.error().to_string();
    EXPECT_EQ(sent("POST", kIdentify), 1u);
  }
}

// Form encoding differs from path encoding: a space becomes "+", a literal "+" becomes %2B and "~"
// becomes %7E, while "*", ".", "_" and "-" stay. "ü" is encoded as its two UTF-8 bytes. Case and
// trailing spaces of the hash are kept.
TEST_F(DocumentChecksTest, TheDuplicateCheckFormEncodesBothValuesAsGiven) {
  struct Case {
    std::string account_id;
    std::string sha256;
    std::string query;
  };
  const std::vector<Case> cases{
      {"acc-1", "ab12", "accountId=acc-1&sha256=ab12"},
      {"acc 1", "AB12", "accountId=acc+1&sha256=AB12"},
      {"a&sha256=x", "ab12", "accountId=a%26sha256%3Dx&sha256=ab12"},
      {"a+b/c~", "ab12 ", "accountId=a%2Bb%2Fc%7E&sha256=ab12+"},
      {"Müller*._-", "", "accountId=M%C3%BCller*._-&sha256="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_id);
    // The fake holds the raw values, so it reports a match only if decoding the query gives them
    // back unchanged. That checks the meaning of the query, and the target comparison checks its
    // exact spelling.
    checks.hold({.account_id = c.account_id, .sha256 = c.sha256, .name = "Q1.pdf"});

    const auto answer = duplicate(c.account_id, c.sha256);

    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_TRUE(answer->exists) << "the service read back exactly the values sent";
    EXPECT_EQ(firm.requests().back().target, std::string(kDuplicate) + "?" + c.query);
  }
}

// Unlike the identification, this is a read, so the 503 is followed by a second request and the
// caller sees only the final record.
TEST_F(DocumentChecksTest, TheDuplicateCheckIsRetriedThroughTheSendLoop) {
  firm.script("GET", std::string(kDuplicate), Reply{.status = 503, .headers = {{"Retry-After", "1"}}, .body = "busy"});
  firm.script("GET", std::string(kDuplicate),
              Reply::json(200, R"({"exists":true,"name":"Q1.pdf","folderId":"f-1","folderName":"Tax",)"
                               R"("createdAt":"2026-03-01T10:00:00Z"})"));

  const auto answer = duplicate("acc-1", "ab12");

  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, (DuplicateResult{true, "Q1.pdf", "f-1", "Tax", "2026-03-01T10:00:00Z"}));
  EXPECT_EQ(sent("GET", kDuplicate), 2u);
}

// Null candidates fail here although leaving them out is accepted above. As in the other records,
// a repeated key is refused too.
TEST_F(DocumentChecksTest, RepliesThatDoNotReadAsTheRecordAreNetworkErrors) {
  struct Case {
    std::string name;
    std::string_view method;
    std::string_view path;
    std::string body;
  };
  const std::vector<Case> cases{
      {"identification without results", "POST", kIdentify, "{}"},
      {"a result without its name status", "POST", kIdentify, R"({"results":[{"key":"k1"}]})"},
      {"candidates null", "POST", kIdentify, R"({"results":[{"key":"k1","nameStatus":"off","candidates":null}]})"},
      {"a key given twice", "POST", kIdentify, R"({"results":[],"results":[]})"},
      {"exists as text", "GET", kDuplicate, R"({"exists":"yes"})"},
      {"not JSON", "GET", kDuplicate, "<html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm.always(std::string(c.method), std::string(c.path), Reply::json(200, c.body));

    // No files are needed, because the prepared reply is what has to fail.
    const auto error = c.method == "POST" ? failure_of(identify({})) : failure_of(duplicate("acc-1", "ab12"));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ApiError::Kind::Network);
    // The message names the full address that was asked, so the duplicate check shows its encoded
    // query and the identification, a POST, has none.
    EXPECT_EQ(error->to_string(), "transport: error decoding response body for url (" + firm.base_url() +
                                      std::string(c.path) + (c.method == "GET" ? "?accountId=acc-1&sha256=ab12" : "") +
                                      ")");
  }
}

}  // namespace
}  // namespace tq::api
