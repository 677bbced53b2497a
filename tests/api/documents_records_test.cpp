/*
 * Pins the JSON forms of the documents records in both directions. Request records are built in
 * memory, written compactly and compared with literal text, so key order, omitted keys and
 * escaping are all part of the check. Reply records go the other way: literal text is decoded into
 * the record, or refused with an error whose path names the offending key. No request is sent and
 * the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tq/api/documents/duplicate_result_json.hpp"
#include "tq/api/documents/identify_request.hpp"
#include "tq/api/documents/identify_response_json.hpp"
#include "tq/api/documents/mutation_id_json.hpp"
#include "tq/api/documents/upload_create.hpp"
#include "tq/api/documents/upload_create_response_json.hpp"
#include "tq/api/documents/upload_status_json.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {
namespace {

using base::decode_json;

// Goes through ordered_json because that type keeps keys in the order they were inserted, whereas
// plain nlohmann::json sorts them by name; "channel" would then come before "folderId" and the
// literals below would not match.
template <class Body>
std::string body_of(const Body& body) {
  return base::to_compact_json(nlohmann::ordered_json(body));
}

// The values follow the member order of UploadCreate, so a member added or moved there changes
// what they mean here. Each call returns a fresh record that a test may alter.
UploadCreate plain_create() { return {"f-1", "Q1.pdf", 0, "drive", std::nullopt, std::nullopt}; }

// Zero is a size like any other and is written, while the two empty optionals leave no key behind,
// not even a null.
TEST(UploadCreateBody, LeavesOutAbsentSettingsAndAccountButWritesZeroSize) {
  EXPECT_EQ(body_of(plain_create()), R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":0,"channel":"drive"})");
}

TEST(UploadCreateBody, WritesEveryKeyInDeclaredOrder) {
  UploadCreate create = plain_create();
  // Larger than 2^32 (4,294,967,296), so a size squeezed through 32 bits would come out as another
  // number in the text.
  create.declared_size = 9'000'000'000;
  create.channel = "printer";
  create.settings = UploadSettings{"note \"q\"", true, "inv-1", {"j-1", "j-2"}, false, true};
  create.expected_account_id = "acc-1";
  EXPECT_EQ(body_of(create),
            R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":9000000000,"channel":"printer",)"
            R"("settings":{"description":"note \"q\"","requestApproval":true,"lockToInvoiceId":"inv-1",)"
            R"("linkJobIds":["j-1","j-2"],"notifyClient":false,"aiNameAccepted":true},"expectedAccountId":"acc-1"})");
}

// An optional that holds a record with nothing set still writes its key, so "settings":{} and no
// "settings" at all remain two different requests.
TEST(UploadCreateBody, EmptySettingsAreAnEmptyObject) {
  UploadCreate create = plain_create();
  create.settings = UploadSettings{};
  EXPECT_EQ(body_of(create),
            R"({"folderId":"f-1","fileName":"Q1.pdf","declaredSize":0,"channel":"drive","settings":{}})");
}

TEST(UploadSettingsBody, OmitsAnEmptyJobListAndWritesOneIdAsAnArray) {
  UploadSettings settings;
  settings.notify_client = true;
  EXPECT_EQ(body_of(settings), R"({"notifyClient":true})");
  // Set after notify_client yet written before it: the record fixes the key order, not the order
  // of the assignments.
  settings.link_job_ids = {"j-1"};
  EXPECT_EQ(body_of(settings), R"({"linkJobIds":["j-1"],"notifyClient":true})");
}

TEST(ContentVersionCreateBody, WritesNameThenSize) {
  EXPECT_EQ(body_of(ContentVersionCreate{"é.pdf", 12}), R"({"fileName":"é.pdf","declaredSize":12})");
}

TEST(IdentifyRequestBody, KeepsFileOrderAndOmitsAbsentAccount) {
  // "k2" stands ahead of "k1" so that sorting the files by key on the way out would be noticed.
  IdentifyRequest request{{{"k2", "b.pdf", "text b", std::nullopt}, {"k1", "a.pdf", "text a", "acc-1"}}};
  EXPECT_EQ(body_of(request),
            R"({"files":[{"key":"k2","fileName":"b.pdf","text":"text b"},)"
            R"({"key":"k1","fileName":"a.pdf","text":"text a","accountId":"acc-1"}]})");
}

TEST(IdentifyFileDebugText, ShowsNeitherTheTextNorTheFileName) {
  IdentifyFile file{"k1", "Secret Payroll.pdf", "Gehalt 5000 für Müller", "acc-1"};
  const auto text = debug_text(file);
  // text_chars counts characters and not bytes: the text has 22 characters but 24 bytes in UTF-8,
  // since each of its two "ü" takes two.
  EXPECT_EQ(text, R"(IdentifyFile { key: "k1", text_chars: 22, account_id: Some("acc-1"), .. })");
  EXPECT_EQ(text.find("Payroll"), std::string::npos);
  EXPECT_EQ(text.find("Gehalt"), std::string::npos);
  file.account_id.reset();
  EXPECT_EQ(debug_text(file), R"(IdentifyFile { key: "k1", text_chars: 22, account_id: None, .. })");
}

TEST(UploadStatusReply, ReadsNullAndMissingOptionalsAsNone) {
  // failureDetail is null and documentId is missing, and both end up as nullopt; the unknown key
  // "extra" is skipped.
  auto status = decode_json<UploadStatus>(R"({"uploadId":"u-1","status":"scanning","failureDetail":null,"extra":1})");
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, (UploadStatus{"u-1", "scanning", std::nullopt, std::nullopt}));
}

TEST(UploadStatusReply, ReadsEveryKey) {
  auto status = decode_json<UploadStatus>(
      R"({"uploadId":"u-1","status":"rejected_type","failureDetail":"exe","documentId":"d-1"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (UploadStatus{"u-1", "rejected_type", "exe", "d-1"}));
}

// Both keys are required: a missing one is reported by its name, and a null, a repeated key or a
// number in place of text refuses the reply as well.
TEST(UploadStatusReply, RefusesWhatTheRecordDoesNotAllow) {
  auto missing = decode_json<UploadStatus>(R"({"uploadId":"u-1"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, "status");
  EXPECT_FALSE(decode_json<UploadStatus>(R"({"uploadId":"u-1","status":null})"));
  EXPECT_FALSE(decode_json<UploadStatus>(R"({"uploadId":"u-1","status":"x","status":"y"})"));
  EXPECT_FALSE(decode_json<UploadStatus>(R"({"uploadId":7,"status":"x"})"));
}

TEST(UploadStatusTerminal, IsTrueExactlyForTheSixFinalStatuses) {
  for (const char* final_status :
       {"expired", "promoted", "rejected_type", "rejected_size", "rejected_infected", "rejected_conflict"}) {
    EXPECT_TRUE((UploadStatus{"u", final_status, {}, {}}.is_terminal())) << final_status;
  }
  // Near misses show that the comparison is exact: a capital, a trailing space, the empty text and
  // the bare prefix "rejected" do not count as final.
  for (const char* open_status : {"awaiting_upload", "scanning", "Promoted", "promoted ", "", "rejected"}) {
    EXPECT_FALSE((UploadStatus{"u", open_status, {}, {}}.is_terminal())) << open_status;
  }
}

TEST(UploadCreateResponseReply, ReadsThePresignedFieldsSortedByName) {
  auto reply = decode_json<UploadCreateResponse>(
      R"({"uploadId":"u-1","quarantine":{"url":"https://q.example/b",)"
      R"("fields":{"key":"k","Policy":"p","acl":"private"}}})");
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->upload_id, "u-1");
  EXPECT_EQ(reply->quarantine.url, "https://q.example/b");
  // Copied into a vector so that the order of iteration is compared too. Names sort by byte value,
  // so "Policy" ('P' is 0x50) precedes "acl" ('a' is 0x61), although the body gives "key" first.
  std::vector<std::pair<std::string, std::string>> fields(reply->quarantine.fields.begin(),
                                                          reply->quarantine.fields.end());
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, std::string>>{{"Policy", "p"}, {"acl", "private"}, {"key", "k"}}));
  EXPECT_FALSE(reply->expires_at);
}

TEST(UploadCreateResponseReply, RefusesABrokenQuarantineTarget) {
  struct Case {
    const char* body;
    const char* path;
  };
  // The path leads from the root to what failed. A missing or null key is named itself, and a
  // wrong value inside the fields adds its own name, as in quarantine.fields.a.
  for (const auto& c : {
           Case{R"({"uploadId":"u","quarantine":{"url":"https://q"}})", "quarantine.fields"},
           Case{R"({"uploadId":"u","quarantine":{"url":"https://q","fields":null}})", "quarantine.fields"},
           Case{R"({"uploadId":"u","quarantine":{"url":"https://q","fields":{"a":1}}})", "quarantine.fields.a"},
           Case{R"({"uploadId":"u","quarantine":{"fields":{}}})", "quarantine.url"},
           Case{R"({"uploadId":"u","quarantine":null})", "quarantine"},
           Case{R"({"uploadId":"u"})", "quarantine"},
       }) {
    auto reply = decode_json<UploadCreateResponse>(c.body);
    ASSERT_FALSE(reply) << c.body;
    EXPECT_EQ(reply.error().path, c.path) << c.body;
  }
  // A key of the record itself given twice is refused, unlike a name inside "fields", which the
  // next test covers.
  EXPECT_FALSE(decode_json<UploadCreateResponse>(
      R"({"uploadId":"u","uploadId":"v","quarantine":{"url":"https://q","fields":{}}})"));
}

// The names inside "fields" are data from the service and not keys of a record, so a repeat is no
// error: "a" is first "1" and then replaced by "2".
TEST(UploadCreateResponseReply, AFieldGivenTwiceKeepsItsLastValue) {
  auto reply = decode_json<UploadCreateResponse>(
      R"({"uploadId":"u","quarantine":{"url":"https://q","fields":{"a":"1","key":"k","a":"2"}}})");
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->quarantine.fields, (std::map<std::string, std::string>{{"a", "2"}, {"key", "k"}}));
}

TEST(MutationReplies, ReadTheIdAndTheOptionalName) {
  // value() throws when the reply was refused, which GoogleTest reports as a failure of this test.
  EXPECT_EQ(decode_json<MutationId>(R"({"id":"f-9","other":true})").value(), MutationId{"f-9"});
  EXPECT_FALSE(decode_json<MutationId>(R"({"name":"x"})"));
  EXPECT_EQ(decode_json<RenameOut>(R"({"id":"d-1","name":null})").value(), (RenameOut{"d-1", std::nullopt}));
  EXPECT_EQ(decode_json<RenameOut>(R"({"id":"d-1","name":"b (2).pdf"})").value(), (RenameOut{"d-1", "b (2).pdf"}));
}

// A missing "candidates" or "reasons" list reads as an empty one, but null does not stand for
// empty. "results" and "nameStatus" have no default, so leaving them out refuses the reply.
TEST(IdentifyResponseReply, DefaultsMissingListsButRefusesNullOnes) {
  auto reply = decode_json<IdentifyResponse>(
      R"({"results":[{"key":"k1","nameStatus":"ok"},)"
      R"({"key":"k2","nameStatus":"suggested","suggestedName":"Q1.pdf","autoFillAccountId":"a-1",)"
      R"("candidates":[{"accountId":"a-1","name":"Acme","confidence":"high","reasons":[{"kind":"tin","label":"TIN"}]},)"
      R"({"accountId":"a-2","name":"Beta","confidence":"low"}]}]})");
  ASSERT_TRUE(reply) << reply.error().to_string();
  // Fatal on purpose: the lines below index into the list, which must have both results by then.
  ASSERT_EQ(reply->results.size(), 2u);
  EXPECT_TRUE(reply->results[0].candidates.empty());
  const auto& second = reply->results[1];
  EXPECT_EQ(second.suggested_name, "Q1.pdf");
  ASSERT_EQ(second.candidates.size(), 2u);
  EXPECT_EQ(second.candidates[0].reasons, (std::vector<IdentifyReason>{{"tin", "TIN"}}));
  EXPECT_TRUE(second.candidates[1].reasons.empty());

  auto null_candidates =
      decode_json<IdentifyResponse>(R"({"results":[{"key":"k","nameStatus":"ok","candidates":null}]})");
  ASSERT_FALSE(null_candidates);
  // Elements of a list appear in the path by their index, counted from zero.
  EXPECT_EQ(null_candidates.error().path, "results[0].candidates");
  EXPECT_FALSE(decode_json<IdentifyResponse>(R"({})"));
  EXPECT_FALSE(decode_json<IdentifyResponse>(R"({"results":[{"key":"k"}]})"));
}

// Only "exists" is required, and it has to be a JSON boolean: null and the text "yes" are both
// refused.
TEST(DuplicateResultReply, NeedsExistsAndReadsTheRestAsOptional) {
  auto reply = decode_json<DuplicateResult>(R"({"exists":true,"name":"Q1.pdf","folderId":"f-1","createdAt":null})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (DuplicateResult{true, "Q1.pdf", "f-1", std::nullopt, std::nullopt}));
  EXPECT_FALSE(decode_json<DuplicateResult>(R"({"exists":null})"));
  EXPECT_FALSE(decode_json<DuplicateResult>(R"({"exists":"yes"})"));
  EXPECT_FALSE(decode_json<DuplicateResult>(R"({})"));
}

}  // namespace
}  // namespace tq::api
