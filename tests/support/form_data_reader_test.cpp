/*
 * Feeds multipart bodies to a FormDataReader in pieces of a chosen size and compares what it
 * reports with expected text. The reader's callbacks append to a Transcript, and read_in_pieces
 * returns that text with the reader's error once finish() has run. Valid input is tried at each
 * piece size up to the whole body, broken input at one small size.
 */
#include <tq/testing/form_data_reader.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq::testing {
namespace {

// Writes what the reader reports as one line per event.
class Transcript final : public FormDataReader::Visitor {
 public:
  void begin_part(const FormDataReader::PartHead& head) override {
    // An absent file name or content type shows as "-", so a literal "-" would look the same.
    text += "[" + head.name + "|" + head.file_name.value_or("-") + "|" + head.content_type.value_or("-") + "]";
  }
  void part_bytes(std::string_view bytes) override { text += bytes; }
  void end_part() override { text += "[end]"; }

  std::string text;
};

struct Read {
  std::string transcript;
  std::optional<std::string> error;
};

// The piece size must be at least 1, as zero would never advance the loop. An empty body goes
// straight to finish().
Read read_in_pieces(const std::string& body, std::size_t piece_size) {
  Transcript transcript;
  FormDataReader reader("XyZ", transcript);
  // substr shortens the last piece: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
  for (std::size_t at = 0; at < body.size(); at += piece_size) reader.feed(std::string_view(body).substr(at, piece_size));
  reader.finish();
  return {transcript.text, reader.error()};
}

// "\r\n--Xy-not-yet" matches the delimiter "\r\n--XyZ" up to its last letter, so the reader must
// give those bytes back as content. Of the two CRLFs after it, the first is content and the second
// belongs to the closing delimiter.
const std::string kForm =
    "--XyZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nin/u-1\r\n"
    "--XyZ\r\ncontent-disposition: form-data; name=\"file\"; filename=\"Q \\\"1\\\".pdf\"\r\n"
    "Content-Type: application/pdf\r\n\r\n%PDF\r\n--Xy-not-yet\r\n\r\n--XyZ--\r\n";

TEST(FormDataReaderTest, ReportsTheSamePartsHoweverTheBodyIsCut) {
  const std::string expected =
      "[key|-|-]in/u-1[end][file|Q \"1\".pdf|application/pdf]%PDF\r\n--Xy-not-yet\r\n[end]";
  for (std::size_t piece = 1; piece <= kForm.size(); ++piece) {
    SCOPED_TRACE(piece);
    const auto read = read_in_pieces(kForm, piece);
    EXPECT_EQ(read.error, std::nullopt);
    // Bytes may arrive in more calls than one; the transcript joins them.
    EXPECT_EQ(read.transcript, expected);
  }
}

TEST(FormDataReaderTest, RefusesBrokenFraming) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Stops right after the value, so that each case can add its own ending.
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv";
  for (const auto& c : {
           Case{"preamble\r\n" + kForm, "the body does not start with its boundary"},
           Case{part + "\r\n--XyZ--\r\ntrailing", "bytes follow the closing boundary"},
           Case{part, "the body ended before its closing boundary"},
           Case{part + "\r\n--XyZ", "the body ended before its closing boundary"},
           Case{part + "\r\n--XyZ\t\r\n", "a boundary is followed by neither CRLF nor \"--\""},
           Case{"--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--", "a part has no Content-Disposition"},
           Case{"--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--XyZ--",
                "a part's Content-Disposition is not form-data with a name"},
           Case{"--XyZ\r\n\r\nv\r\n--XyZ--", "a part has no headers"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_in_pieces(c.body, 3).error, c.error);
  }
}

TEST(FormDataReaderTest, FindsTheBoundaryOfAFormContentTypeOnly) {
  EXPECT_EQ(FormDataReader::boundary_of("multipart/form-data; boundary=tq-form-1"), "tq-form-1");
  EXPECT_EQ(FormDataReader::boundary_of("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(FormDataReader::boundary_of("multipart/mixed; boundary=x"), std::nullopt);
  EXPECT_EQ(FormDataReader::boundary_of("multipart/form-data"), std::nullopt);
}

}  // namespace
}  // namespace tq::testing
