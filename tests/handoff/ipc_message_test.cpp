/*
 * Pins down the exact bytes of the two message lines, one for shared files and one for a captured
 * print. Each message is a single JSON object ended by a newline, and the builders return nothing
 * when the text cannot be encoded.
 */
#include "zarvel/handoff/ipc_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zarvel::handoff {
namespace {

TEST(ShareFilesLine, IsOneCompactLineWithEscapedSolidusAndRawUtf8) {
  auto line = share_files_line({"/tmp/a b.txt", "/tmp/Überweisung März.pdf"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "{\"kind\":\"share.files\",\"paths\":[\"\\/tmp\\/a b.txt\",\"\\/tmp\\/Überweisung März.pdf\"],\"v\":1}\n");
}

TEST(PrintCapturedLine, CarriesPathAndTitleInThePayload) {
  auto line = print_captured_line("/spool/1-0000-x.pdf", "Quote \"Q3\" / draft\nline two");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "{\"kind\":\"print.captured\",\"payload\":{\"path\":\"\\/spool\\/1-0000-x.pdf\","
            "\"sourceTitle\":\"Quote \\\"Q3\\\" \\/ draft\\nline two\"},\"v\":1}\n");
  // The newline inside the title must be escaped, since a raw one would end the message early.
  EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
}

TEST(Lines, NeverCarryTheOtherKindsKeyNorNull) {
  auto share = nlohmann::json::parse(*share_files_line({"/a"}));
  auto print = nlohmann::json::parse(*print_captured_line("/a", "t"));
  EXPECT_FALSE(share.contains("payload"));
  EXPECT_FALSE(print.contains("paths"));
  EXPECT_EQ(share.dump().find("null"), std::string::npos);
  EXPECT_EQ(print.dump().find("null"), std::string::npos);
  EXPECT_EQ(print["payload"]["path"], "/a");
}

TEST(Lines, AreNotBuiltFromTextThatIsNotUtf8) {
  // One bad path fails the whole line, even beside a good one. The byte \xff never occurs in
  // UTF-8, and \xc3 opens a two-byte character that is cut off here.
  EXPECT_FALSE(share_files_line({"/tmp/ok", "/tmp/\xff.pdf"}));
  EXPECT_FALSE(print_captured_line("/tmp/x.pdf", "bad \xc3"));
}

}  // namespace
}  // namespace zarvel::handoff
