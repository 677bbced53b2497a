/*
 * Exercises the upload body at two levels: a stream that cuts a file into chunks, and a multipart
 * form that wraps that stream between a head and a tail. Tests write a source file, open it, pull
 * pieces until an empty result, then ask the shared digest to finish against the expected length.
 * The length is fixed at opening, so the tests also change the file midway and check that a
 * shorter file fails and a longer one is cut off.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/quarantine_form.hpp"
#include "tq/base/sha256.hpp"

namespace tq::api {
namespace {

namespace fs = std::filesystem;

// 262144 bytes, as the shortfall message below shows: that test opens kChunk + 5000 bytes, which
// it reports as 267144.
constexpr std::size_t kChunk = QuarantineBodyStream::kChunkSize;

// A private temporary folder per test, removed afterwards.
class SourceFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // folder is taken from that string afterwards.
    std::string pattern = (fs::temp_directory_path() / "tq-quarantine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& contents) {
    auto path = folder_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // a test opens the path.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  // The bytes repeat every 251 positions, and a chunk of 262144 leaves a remainder of 100 against
  // that. Neighbouring chunks therefore start at different points of the pattern, and a repeated
  // or swapped chunk shows up in the comparison.
  static std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    return bytes;
  }

  fs::path folder_;
};

// Every chunk until the end; fails the test on an error.
std::vector<std::string> drain(QuarantineBodyStream& stream) {
  std::vector<std::string> chunks;
  while (true) {
    auto chunk = stream.next_chunk();
    EXPECT_TRUE(chunk) << chunk.error().to_string();
    // There are two layers: the outer result is false on an error, and the inner optional is empty
    // at the normal end.
    if (!chunk || !*chunk) return chunks;
    chunks.push_back(std::move(**chunk));
  }
}

using QuarantineBodyStreamTest = SourceFolder;

// The sizes sit on the chunk boundary: an empty file gives no chunk at all, an exact multiple
// gives no empty one at its end, and one byte more gives a chunk of 1.
TEST_F(QuarantineBodyStreamTest, SendsAFullChunkAsOneAndOneByteMoreAsTwo) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunk_sizes;
  };
  for (const auto& c : {Case{0, {}}, Case{kChunk, {kChunk}}, Case{kChunk + 1, {kChunk, 1}},
                        Case{2 * kChunk + 17, {kChunk, kChunk, 17}}}) {
    const auto contents = pattern_bytes(c.size);
    // The test keeps its own share of the digest, which the stream fills as chunks are read, so
    // the result can be asked for once the stream is drained.
    auto digest = std::make_shared<RunningDigest>();
    auto stream = QuarantineBodyStream::open(write("f.bin", contents), digest);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->length(), c.size);

    std::vector<std::size_t> sizes;
    std::string joined;
    for (auto& chunk : drain(*stream)) {
      sizes.push_back(chunk.size());
      joined += chunk;
    }
    EXPECT_EQ(sizes, c.chunk_sizes) << c.size;
    EXPECT_EQ(joined, contents);
    EXPECT_EQ(stream->sent(), c.size);
    EXPECT_EQ(digest->finish(c.size), (Uploaded{base::sha256_hex(contents), c.size}));
  }
}

TEST_F(QuarantineBodyStreamTest, AFileThatShrinksEndsTheAttemptAndTheSenderSeesTheShortfall) {
  auto path = write("f.bin", pattern_bytes(kChunk + 5000));
  auto digest = std::make_shared<RunningDigest>();
  auto stream = QuarantineBodyStream::open(path, digest);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->next_chunk());
  // One chunk is already out, so the cut to 1000 bytes leaves the file ending before the read
  // position, with 5000 promised bytes still owed.
  fs::resize_file(path, 1000);

  auto failed = stream->next_chunk();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ApiError::io("the file got shorter while it was being uploaded"));
  // The digest counted just the first chunk, so finishing against the opening length fails
  // independently of the stream's own error.
  auto finished = digest->finish(stream->length());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_string(), "io: sent 262144 of 267144 bytes to quarantine");
}

TEST_F(QuarantineBodyStreamTest, AFileThatGrowsGoesOutOnlyUpToItsOpeningLength) {
  const auto original = pattern_bytes(1000);
  auto path = write("f.bin", original);
  auto digest = std::make_shared<RunningDigest>();
  auto stream = QuarantineBodyStream::open(path, digest);
  ASSERT_TRUE(stream);
  // The growth happens after opening, so the 5000 extra bytes must appear in neither the chunk nor
  // the hash.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'x');

  auto chunks = drain(*stream);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], original);
  EXPECT_EQ(digest->finish(1000), (Uploaded{base::sha256_hex(original), 1000}));
}

TEST_F(QuarantineBodyStreamTest, AMissingFileIsAnIoError) {
  auto stream = QuarantineBodyStream::open(folder_ / "absent.pdf", std::make_shared<RunningDigest>());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind(), ApiError::Kind::Io);
}

using QuarantineFormTest = SourceFolder;

// Keeps the pieces apart for checks on how the body was cut, and joined for checks on its content.
struct DrainedForm {
  std::vector<std::string> pieces;
  std::string body;
};

DrainedForm drain(QuarantineForm& form) {
  DrainedForm drained;
  while (true) {
    auto piece = form.next_piece();
    EXPECT_TRUE(piece) << piece.error().to_string();
    if (!piece || !*piece) return drained;
    // The append has to come before the move below, which leaves the piece's text unspecified.
    drained.body += **piece;
    drained.pieces.push_back(std::move(**piece));
  }
}

// The boundary is read back from the header value, so the expected bodies do not depend on how it
// is chosen.
std::string boundary_of(const QuarantineForm& form) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(form.content_type().starts_with(prefix));
  return form.content_type().substr(prefix.size());
}

TEST_F(QuarantineFormTest, SendsTheFieldsInByteOrderThenTheFileLast) {
  // Byte order puts upper case first, so the fields go out as Content-Type, acl, key. The
  // Content-Type field is also reused as the type of the file part.
  PresignedPost target{"https://q.example/bucket",
                       {{"key", "in/u-1"}, {"acl", "private"}, {"Content-Type", "application/pdf"}}};
  auto form = QuarantineForm::open(target, write("source.bin", "%PDF-1.7 hello"), "Clients/Acme/Q1.pdf");
  ASSERT_TRUE(form) << form.error().to_string();
  const auto boundary = boundary_of(*form);
  auto drained = drain(*form);

  // The file name is cut to its last path component, Q1.pdf. The announced content length covers
  // this entire text, boundaries included, while the file length is just the 14 bytes of the
  // source.
  const std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"Content-Type\"\r\n\r\napplication/pdf\r\n" +
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"acl\"\r\n\r\nprivate\r\n" +
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nin/u-1\r\n" +
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Q1.pdf\"\r\n" +
      "Content-Type: application/pdf\r\n\r\n%PDF-1.7 hello\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(drained.body, expected);
  EXPECT_EQ(form->content_length(), expected.size());
  EXPECT_EQ(form->file_length(), 14u);
  EXPECT_EQ(form->digest()->finish(form->file_length()), (Uploaded{base::sha256_hex("%PDF-1.7 hello"), 14}));
}

TEST_F(QuarantineFormTest, StreamsALargeFileInChunksAndKnowsItsLengthUpFront) {
  const auto contents = pattern_bytes(2 * kChunk + 100);
  auto form = QuarantineForm::open({"https://q", {{"key", "k"}}}, write("big.bin", contents), "big.bin");
  ASSERT_TRUE(form);
  // Read before the first piece is pulled, since a sender needs the length before it streams the
  // body.
  const auto announced = form->content_length();
  auto drained = drain(*form);
  ASSERT_EQ(drained.pieces.size(), 5u);  // head, three file chunks, tail
  EXPECT_EQ(drained.pieces[1].size(), kChunk);
  EXPECT_EQ(drained.pieces[3].size(), 100u);
  EXPECT_EQ(drained.body.size(), announced);
  EXPECT_EQ(form->digest()->finish(contents.size()), (Uploaded{base::sha256_hex(contents), contents.size()}));
}

// The body here has four pieces: the head, a full chunk, 100 bytes and the tail.
TEST_F(QuarantineFormTest, RewindingSendsTheSameBodyAgainAndCountsTheFileOnce) {
  const auto contents = pattern_bytes(kChunk + 100);
  auto form = QuarantineForm::open({"https://q", {{"key", "k"}}}, write("f.bin", contents), "f.bin");
  ASSERT_TRUE(form);
  const auto whole = drain(*form).body;
  // The rewind is tried from three positions: nothing read, after the head, and after the first
  // file chunk.
  for (int pieces_read = 0; pieces_read < 3; ++pieces_read) {
    SCOPED_TRACE(pieces_read);
    ASSERT_TRUE(form->rewind());
    for (int i = 0; i < pieces_read; ++i) ASSERT_TRUE(form->next_piece());
    ASSERT_TRUE(form->rewind());
    EXPECT_EQ(drain(*form).body, whole);
  }
  // The file has gone through the digest several times by now. The hash and count match a single
  // pass only if each rewind also starts the digest afresh.
  EXPECT_EQ(form->digest()->finish(contents.size()), (Uploaded{base::sha256_hex(contents), contents.size()}));
}

TEST_F(QuarantineFormTest, NamesAndTypesTheFilePartSafely) {
  struct Case {
    const char* given_name;
    std::map<std::string, std::string> fields;
    const char* disposition;
    const char* content_type;
  };
  // A name of "a/.." leaves no usable last component and falls back to "upload", while "Clients/"
  // loses its slash and becomes "Clients". The field name is matched by exact case, so
  // "content-type" does not set the type of the file part. Quotes and line breaks become %22, %0D
  // and %0A, which keeps the name inside its quoted parameter.
  for (const auto& c : {
           Case{"", {}, "filename=\"upload\"", "application/octet-stream"},
           Case{"a/..", {}, "filename=\"upload\"", "application/octet-stream"},
           Case{"Clients/", {{"content-type", "text/plain"}}, "filename=\"Clients\"", "application/octet-stream"},
           Case{"x/Q \"1\"\r\n.pdf", {{"Content-Type", "image/png"}}, "filename=\"Q %221%22%0D%0A.pdf\"", "image/png"},
       }) {
    auto form = QuarantineForm::open({"https://q", c.fields}, write("f.bin", "abc"), c.given_name);
    ASSERT_TRUE(form);
    auto body = drain(*form).body;
    const std::string file_part =
        std::string("name=\"file\"; ") + c.disposition + "\r\nContent-Type: " + c.content_type + "\r\n\r\nabc";
    EXPECT_NE(body.find(file_part), std::string::npos)
        << body;
  }
}

// The value is copied into the file part's header, where its CR LF would end the line and begin a
// second header. Opening fails, so no piece is ever produced.
TEST_F(QuarantineFormTest, RefusesAPresignedContentTypeThatWouldBreakTheHeader) {
  PresignedPost target{"https://q", {{"Content-Type", "text/plain\r\nX-Evil: 1"}}};
  auto form = QuarantineForm::open(target, write("f.bin", "abc"), "f");
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().kind(), ApiError::Kind::Io);
}

TEST_F(QuarantineFormTest, TakesOnlyAValidMediaTypeFromThePresignedFields) {
  // A trailing semicolon is allowed, but a parameter without a value, an unclosed quote and a
  // comma-separated list are not. Both sides of the slash must be present, and a space inside the
  // type is refused.
  const std::pair<const char*, bool> cases[] = {
      {"application/pdf", true},
      {"text/plain; charset=utf-8", true},
      {"text/plain;charset=\"utf-8\";format=flowed", true},
      {"application/vnd.ms-excel;", true},
      {"pdf", false},
      {"application/", false},
      {"/pdf", false},
      {"text plain/x", false},
      {"text/plain; charset", false},
      {"text/plain; charset=\"open", false},
      {"text/plain, text/html", false},
      {"", false},
  };
  for (const auto& [content_type, accepted] : cases) {
    auto form = QuarantineForm::open({"https://q", {{"Content-Type", content_type}}}, write("f.bin", "abc"), "f");
    EXPECT_EQ(form.has_value(), accepted) << content_type;
    if (!form) {
      EXPECT_EQ(form.error(), ApiError::io("the quarantine form's Content-Type field is not a valid media type"));
    }
  }
}

TEST_F(QuarantineFormTest, AShrinkingFileEndsTheBodyWithItsError) {
  auto path = write("f.bin", pattern_bytes(kChunk + 10));
  auto form = QuarantineForm::open({"https://q", {}}, path, "f.bin");
  ASSERT_TRUE(form);
  ASSERT_TRUE(form->next_piece());  // head
  ASSERT_TRUE(form->next_piece());  // first chunk
  // The file now ends at byte 5, well before the read position, so the last 10 bytes cannot be
  // supplied.
  fs::resize_file(path, 5);
  auto failed = form->next_piece();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "io: the file got shorter while it was being uploaded");
  // After the error the form reports a normal end and does not go on to the tail. A caller must
  // therefore act on the error itself, as the next call looks like a finished body.
  auto after = form->next_piece();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace tq::api
