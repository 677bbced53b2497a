// Identification and the duplicate check as the host receives them from the exported core
// against the fake firm, and their failures by the host's kinds.

#include <gtest/gtest.h>

#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_document_checks.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

using tq::FfiError;
using tq::testing::Reply;

// Sends files for identification and hashes for the duplicate check through an exported core, and
// compares whole result records and whole errors. A fake answers the successful cases from what
// each test stored in it; the failure table replaces its replies with fixed ones, path by path.
// Both calls are expected to reach the service once per request, even when it fails.
constexpr std::string_view kIdentify = "/v1/documents/identify";
constexpr std::string_view kDuplicate = "/v1/documents/duplicate";

class TqCoreIdentifyTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override { register_device(); }

  // Waits for the call and keeps just its error, so calls with different result types fit one
  // comparison. A success gives nullopt, which matches no expected error and so fails the case.
  template <class T>
  static std::optional<FfiError> failure_of(std::future<tq::Result<T>> call) {
    auto result = call.get();
    if (result) return std::nullopt;
    return std::move(result.error());
  }

  tq::testing::FakeDocumentChecks checks_{firm_, "/v1"};
};

TEST_F(TqCoreIdentifyTest, EachFileIsAnsweredWithItsCandidatesAndSuggestedName) {
  // Only row-1 is given an answer. row-2 is sent as well and must still come back, in its place,
  // with no candidates and the outcome "unavailable".
  checks_.answer_identify("row-1", {.candidates = {{.account_id = "acc-9",
                                                    .name = "Smith & Sons",
                                                    .confidence = "sure",
                                                    .reasons = {{"ein", "EIN ending 4821"}}}},
                                    .auto_fill_account_id = "acc-9",
                                    .suggested_name = "2025 1099.pdf"});
  auto core = make_core();

  const auto answer = core->identify_documents({{"row-1", "scan.pdf", "Form 1099-NEC", ""},
                                                {"row-2", "photo.jpg", "", std::nullopt}})
                          .get();

  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, (std::vector<tq::IdentifyResult>{
                         {"row-1", {{"acc-9", "Smith & Sons", "sure", {{"ein", "EIN ending 4821"}}}}, "acc-9",
                          "2025 1099.pdf", "suggested"},
                         {"row-2", {}, std::nullopt, std::nullopt, "unavailable"},
                     }));
}

TEST_F(TqCoreIdentifyTest, ADuplicateIsAnsweredWithWhereItIs) {
  // The space in the account id is deliberate: the last check expects it in the query as a plus
  // sign, "acc+9".
  checks_.hold({.account_id = "acc 9",
                .sha256 = "9f86d081",
                .name = "Lease.pdf",
                .folder_id = "f-2",
                .folder_name = "Leases",
                .created_at = "2026-01-05T09:00:00Z"});
  auto core = make_core();

  EXPECT_EQ(core->duplicate_document("acc 9", "9f86d081").get(),
            (tq::DuplicateResult{true, "Lease.pdf", "f-2", "Leases", "2026-01-05T09:00:00Z"}));
  // A hash that is not held is a success with a default record, not an error.
  EXPECT_EQ(core->duplicate_document("acc 9", "0000").get(), tq::DuplicateResult{});
  EXPECT_EQ(firm_.requests().back().target, std::string(kDuplicate) + "?accountId=acc+9&sha256=0000");
}

TEST_F(TqCoreIdentifyTest, FailuresReachTheHostByKind) {
  struct Case {
    std::string name;
    std::string_view path;
    Reply reply;
    FfiError expected;
  };
  // Left open after the base address: each unreadable case adds its own path, the query if there
  // is one, and the closing bracket.
  const std::string undecodable = "transport: error decoding response body for url (" + firm_.base_url();
  // The table separates refusals from failures: 400 and 404 become Rejected, 503 and a 200 whose
  // body cannot be decoded become Failed, and a 401 with the code device_revoked has its own kind.
  const std::vector<Case> cases{
      {"identification refused", kIdentify, Reply::json(400, R"({"code":"too_many_files"})"),
       FfiError::rejected(R"(http 400: {"code":"too_many_files"})")},
      {"identification failing, not repeated", kIdentify, Reply::json(503, "{}"), FfiError::failed("http 503: {}")},
      {"identification unreadable", kIdentify, Reply::json(200, R"({"results":[{"key":"row-1"}]})"),
       FfiError::failed(undecodable + std::string(kIdentify) + ")")},
      {"duplicate check refused", kDuplicate, Reply::json(404, "{}"), FfiError::rejected("http 404: {}")},
      {"duplicate check unreadable", kDuplicate, Reply::json(200, "{}"),
       FfiError::failed(undecodable + std::string(kDuplicate) + "?accountId=acc-1&sha256=ab)")},
      {"device revoked", kDuplicate, Reply::json(401, R"({"code":"device_revoked"})"), FfiError::device_revoked()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so that every round starts registered whatever the one before
    // did to the data folder.
    register_device();
    auto core = make_core();
    const auto method = c.path == kIdentify ? "POST" : "GET";
    firm_.always(method, std::string(c.path), c.reply);
    // Requests pile up on one server across the cases, so the count is taken just before the call.
    // A difference of exactly 1 shows that nothing was repeated, the 503 included.
    const auto before = firm_.requests_for(method, c.path).size();

    const std::vector<tq::IdentifyFileInput> files{{"row-1", "a.pdf", "a", std::nullopt}};
    const auto error = c.path == kIdentify ? failure_of(core->identify_documents(files))
                                           : failure_of(core->duplicate_document("acc-1", "ab"));

    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(firm_.requests_for(method, c.path).size() - before, 1u);
  }
}

}  // namespace
