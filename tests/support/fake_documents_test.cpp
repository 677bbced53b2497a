// Checks the fake's quarantine the way a client meets it: hand-written forms posted over TLS.

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/test_ca.hpp>

#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace tq::testing {
namespace {

// The status stays 0 when no HTTP response was received.
struct Answer {
  long status = 0;
  std::string body;
};

// libcurl's write callback. It may run several times for one body, and returning anything but the
// number of bytes offered makes curl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

Answer post(const std::string& url, const std::string& content_type, const std::string& body) {
  Answer answer;
  CURL* curl = curl_easy_init();
  // The list has to outlive the transfer, since curl keeps the pointer; it is freed after
  // curl_easy_perform.
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Certificate checking stays on, with the test CA as the trust anchor for the fake's
  // certificate.
  curl_easy_setopt(curl, CURLOPT_CAINFO, TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The explicit size keeps curl from measuring the body with strlen. CURLOPT_POSTFIELDS doesn't
  // copy, so body must live until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // ASSERT_EQ can't be used in a function that returns a value; with EXPECT_EQ the cleanup below
  // also runs after a failure.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// Forms are built from raw text, so a test can put parts in a wrong order or leave the end off.
// The boundary is "B", which the posted Content-Type must name as well.
std::string part(const std::string& name, const std::string& value) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The file name and type are fixed here and read back from the receipt at the end of the test.
std::string file_part(const std::string& contents) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" +
         contents + "\r\n";
}

// The two dashes after the boundary close the form; leaving this out makes a truncated body.
const std::string kEnd = "--B--\r\n";

class FakeDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the upload is opened. The policy is given first here, yet the quarantine demands
    // key and then policy.
    documents.set_presigned_fields({{"policy", "p"}, {"key", "k"}});
    ASSERT_EQ(post(firm.base_url() + "/v1/documents/uploads", "application/json", R"({"fileName":"a.pdf"})").status, 200);
  }

  // Must be declared before documents, which is constructed with it and has to be destroyed first.
  FakeFirm firm;
  FakeDocuments documents{firm, "/v1"};
};

// The first form is the accepted one and each later form departs from it in a single way, so the
// reply text can be tied to that one mistake.
TEST_F(FakeDocumentsTest, QuarantineAcceptsExactlyThePresignedFieldsInOrderThenTheFile) {
  struct Case {
    std::string form;
    long status;
    std::string text;
  };
  for (const auto& c : {
           Case{part("key", "k") + part("policy", "p") + file_part("%PDF") + kEnd, 204, ""},
           Case{part("policy", "p") + part("key", "k") + file_part("%PDF") + kEnd, 400,
                "field \"policy\" came where \"key\" was due"},
           Case{part("key", "k") + file_part("%PDF") + kEnd, 400, "the file part came before field \"policy\""},
           Case{part("key", "k") + part("policy", "other") + file_part("%PDF") + kEnd, 400,
                "field \"policy\" does not carry its presigned value"},
           Case{part("key", "k") + part("policy", "p") + part("x", "1") + file_part("%PDF") + kEnd, 400,
                "field \"x\" is not a presigned field"},
           Case{part("key", "k") + part("policy", "p") + file_part("%PDF") + part("key", "k") + kEnd, 400,
                "part \"key\" follows the file part"},
           Case{part("key", "k") + part("policy", "p") + kEnd, 400, "the form has no file part"},
           Case{part("key", "k") + part("policy", "p") + file_part("%PDF"), 400,
                "malformed form: the body ended before its closing boundary"},
       }) {
    // Shows the whole form with a failure, since the cases have no names.
    SCOPED_TRACE(c.form);
    const auto answer = post(documents.quarantine_url("up-1"), "multipart/form-data; boundary=B", c.form);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.text);
  }
  const auto receipts = documents.receipts();
  // Eight forms were posted and one was accepted, so refused forms leave no receipt.
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].field_names, (std::vector<std::string>{"key", "policy"}));
  EXPECT_EQ(receipts[0].file_name, "a.pdf");
  EXPECT_EQ(receipts[0].content_type, "application/pdf");
  // The four bytes of "%PDF"; the line break ahead of the next boundary belongs to the delimiter,
  // not to the file.
  EXPECT_EQ(receipts[0].size, 4u);
  EXPECT_EQ(receipts[0].sha256, "315d429b7714cedb6ad04ac31240145257692630457f3c88253c5beceac76027");
}

}  // namespace
}  // namespace tq::testing
