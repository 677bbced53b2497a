// The quarantine post against the fake's storage: the form as it arrives, the digest of what
// went out, and the retry rule.

#include <gtest/gtest.h>

#include <tq/testing/log_capture.hpp>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "documents_fixture.hpp"
#include "tq/base/sha256.hpp"

namespace tq::api {
namespace {

using testing::DocumentsTest;
using tq::testing::LogCapture;

constexpr std::uintmax_t kMiB = 1024 * 1024;

// Byte i is i * 31 % 251: index 8 gives 248 and index 9 gives 279 - 251 = 28. The run repeats
// after 251 bytes, which divides no power of two, so neighbouring chunks of such a size differ and
// swapping them changes the digest.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  return bytes;
}

std::string file_sha256(const std::filesystem::path& path) {
  base::Sha256Hasher hasher;
  std::ifstream in(path, std::ios::binary);
  std::string buffer(kMiB, '\0');
  // The last piece is normally shorter than the buffer, so read() fails while gcount() still tells
  // how many bytes came; without the second condition that tail would be left out of the digest.
  // The read after it yields 0 and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  return hasher.finish_hex();
}

using QuarantinePostTest = DocumentsTest;

TEST_F(QuarantinePostTest, PostsTheSortedFieldsThenTheFileWithoutCredentials) {
  transport.set_access_token("tok");
  transport.set_device_id("dev-1");
  const auto contents = pattern_bytes(600 * 1024);
  const auto session = open_session();

  const auto sent = submit(session.quarantine, source("Q1 report.pdf", contents));

  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{base::sha256_hex(contents), contents.size()}));
  const auto receipts = documents.receipts();
  // The expected names below are in byte order, where the capital C of Content-Type (0x43) comes
  // before the small k of key (0x6b).
  ASSERT_EQ(receipts.size(), 1u);
  // The service listed them as key, policy, x-amz-signature, Content-Type.
  EXPECT_EQ(receipts[0].field_names, (std::vector<std::string>{"Content-Type", "key", "policy", "x-amz-signature"}));
  EXPECT_EQ(receipts[0].file_name, "Q1 report.pdf");
  EXPECT_EQ(receipts[0].content_type, "application/pdf");
  EXPECT_EQ(receipts[0].sha256, sent->sha256);
  const auto post = firm.requests_for("POST", "/quarantine/up-1").at(0);
  EXPECT_EQ(post.header("Authorization"), std::nullopt);
  EXPECT_EQ(post.header("X-Desktop-Device"), std::nullopt);
  // The earlier API request did carry the device id, so its absence from the post means it was
  // left out there, not that it was never set.
  EXPECT_EQ(firm.requests_for("POST", "/v1/documents/uploads").at(0).header("X-Desktop-Device"), "dev-1");
}

TEST_F(QuarantinePostTest, AnEmptyFileIsAnEmptyFilePart) {
  const auto sent = submit(open_session().quarantine, source("empty.pdf", ""));

  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{base::sha256_hex(""), 0}));
  ASSERT_EQ(documents.receipts().size(), 1u);
  EXPECT_EQ(documents.receipts()[0].size, 0u);
}

// The byte 0xff occurs in no valid UTF-8 text. The presigned fields are cut down to key, and
// without a Content-Type among them the type is application/octet-stream, even though the name
// ends in .pdf.
TEST_F(QuarantinePostTest, NamesAFileWhoseNameIsNotUtf8UploadAndTypesItByDefault) {
  documents.set_presigned_fields({{"key", "k"}});

  const auto sent = submit(open_session().quarantine, source("scan\xff.pdf", "abc"));

  ASSERT_TRUE(sent) << sent.error().to_string();
  ASSERT_EQ(documents.receipts().size(), 1u);
  EXPECT_EQ(documents.receipts()[0].file_name, "upload");
  EXPECT_EQ(documents.receipts()[0].content_type, "application/octet-stream");
}

// Three posts are the limit. After two 503s the third post succeeds; after three, the last failure
// is the result. 429 and 500 are retried as well, while 400, 403 and 404 end the call after one
// post.
TEST_F(QuarantinePostTest, RetriesOverloadAndOutagesTwiceAndRefusalsNever) {
  struct Case {
    int status;
    std::size_t failures;
    std::size_t posts;
    bool succeeds;
  };
  const auto path = source("a.pdf", "%PDF-1.7");
  for (const auto& c : {Case{503, 2, 3, true}, Case{503, 3, 3, false}, Case{429, 1, 2, true}, Case{500, 1, 2, true},
                        Case{400, 1, 1, false}, Case{403, 1, 1, false}, Case{404, 1, 1, false}}) {
    SCOPED_TRACE(c.status);
    const LogCapture log("tq_api_ext::documents");
    const auto session = open_session();
    const auto target = "/quarantine/" + session.upload_id;
    // The posts of a case use up the failures armed for it, so none is left to refuse the next
    // case.
    documents.fail_quarantine(c.status, c.failures, "refused " + std::to_string(c.status));

    const auto sent = submit(session.quarantine, path);

    EXPECT_EQ(firm.requests_for("POST", target).size(), c.posts);
    // Only a failure followed by another post is warned about: three posts give two warnings, and
    // a refusal that ends the call gives none.
    EXPECT_EQ(log.lines(spdlog::level::warn).size(), c.posts - 1);
    if (c.succeeds) {
      ASSERT_TRUE(sent) << sent.error().to_string();
      EXPECT_EQ(*sent, (Uploaded{base::sha256_hex("%PDF-1.7"), 8}));
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), ApiError::http(static_cast<std::uint16_t>(c.status), "refused " + std::to_string(c.status)));
    }
  }
}

TEST_F(QuarantinePostTest, WarnsOfEachRetryWithItsAttemptAndError) {
  const LogCapture log("tq_api_ext::documents");
  documents.fail_quarantine(503, 2, "slow down");

  ASSERT_TRUE(submit(open_session().quarantine, source("a.pdf", "x")));

  const auto warnings = log.lines(spdlog::level::warn, "quarantine upload failed — retrying the same presigned POST");
  ASSERT_EQ(warnings.size(), 2u);
  // The space after the number is part of the search, so attempt=10 or higher cannot match in
  // place of attempt=1.
  EXPECT_NE(warnings[0].find("attempt=1 "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("attempt=2 "), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[0].find("503"), std::string::npos) << warnings[0];
}

// The first attempt begins with a 32 MiB file that is cut to 1000 bytes under it. The second takes
// the length anew and sends what is left, and the result describes those 1000 bytes.
TEST_F(QuarantinePostTest, AFileCutShortDuringTheFirstAttemptGoesOutShortTheSecondTime) {
  const auto head = pattern_bytes(1000);
  // Far longer than the socket buffers can hold: the client is still reading when the first
  // file bytes arrive.
  const auto path = source("a.pdf", head, 32 * kMiB);
  std::atomic<bool> cut = false;
  documents.on_file_bytes([&](std::string_view, std::uint64_t) {
    // exchange returns the old value, so the file is cut on the first call alone, however many
    // pieces arrive.
    if (!cut.exchange(true)) std::filesystem::resize_file(path, head.size());
  });
  const LogCapture log("tq_api_ext::documents");

  const auto sent = submit(open_session().quarantine, path);

  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{base::sha256_hex(head), head.size()}));
  EXPECT_EQ(firm.requests_for("POST", "/quarantine/up-1").size(), 2u);
  const auto warnings = log.lines(spdlog::level::warn, "the file got shorter while it was being uploaded");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("attempt=1 "), std::string::npos) << warnings[0];
  ASSERT_EQ(documents.receipts().size(), 1u);
  EXPECT_EQ(documents.receipts()[0].size, head.size());
}

TEST_F(QuarantinePostTest, APostWhoseReusedConnectionDiesIsSentAgainWithinTheAttempt) {
  const auto contents = pattern_bytes(600 * 1024);
  const auto path = source("a.pdf", contents);
  // Leaves the kept-alive connection the post goes out on.
  const auto session = open_session();
  documents.hang_up_on_quarantine(1);
  const LogCapture log("tq_api_ext::documents");

  const auto sent = submit(session.quarantine, path);

  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{base::sha256_hex(contents), contents.size()}));
  // The fake saw the post twice, yet nothing is warned: the repeat on a new connection happens
  // inside one attempt and does not count as a retry.
  EXPECT_EQ(firm.requests_for("POST", "/quarantine/" + session.upload_id).size(), 2u);
  EXPECT_TRUE(log.lines(spdlog::level::warn).empty());
  ASSERT_EQ(documents.receipts().size(), 1u);
  EXPECT_EQ(documents.receipts()[0].sha256, sent->sha256);
}

TEST_F(QuarantinePostTest, AFileThatGrowsDuringTheAttemptGoesOutAtItsOpeningLength) {
  const auto length = 32 * kMiB;
  const auto path = source("a.pdf", pattern_bytes(kMiB), length);
  // Must be taken before the upload, as the callback below makes the file longer while it is being
  // sent.
  const auto expected = file_sha256(path);
  std::atomic<bool> grown = false;
  documents.on_file_bytes([&](std::string_view, std::uint64_t) {
    if (!grown.exchange(true)) std::ofstream(path, std::ios::binary | std::ios::app) << std::string(kMiB, 'x');
  });

  const auto sent = submit(open_session().quarantine, path);

  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{expected, length}));
  ASSERT_EQ(documents.receipts().size(), 1u);
  EXPECT_EQ(documents.receipts()[0].size, length);
  EXPECT_EQ(documents.receipts()[0].sha256, expected);
  // Proves that the append did happen: the file ends at 33 MiB while 32 MiB went out. Without this
  // the test would also pass with a file that never grew.
  EXPECT_EQ(std::filesystem::file_size(path), length + kMiB);
}

// The failure comes before a post goes out, so the fake sees none. The text after "io:" is the
// system's wording for ENOENT.
TEST_F(QuarantinePostTest, AMissingFileFailsEachAttemptAsAnIoError) {
  const auto sent = submit(open_session().quarantine, folder.file("absent.pdf"));

  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ApiError::Kind::Io);
  EXPECT_EQ(sent.error().to_string(), "io: No such file or directory");
  EXPECT_TRUE(firm.requests_for("POST", "/quarantine/up-1").empty());
}

}  // namespace
}  // namespace tq::api
