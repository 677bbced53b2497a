// The Drive's own reading of feed and snapshot pages: one bad entry or name costs that entry,
// never the page.

#include "tq/api/drive_page_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tq::api {
namespace {

// Builds one good document entry as text. `seq` is pasted without quotes, so a caller decides its
// JSON type, and `more` lands inside the snapshot after the name, which is why it has to begin
// with a comma.
std::string entry(const std::string& seq, const std::string& item, const std::string& more = "") {
  return R"({"seq":)" + seq + R"(,"accountId":"acc-1","itemKind":"document","itemId":")" + item +
         R"(","op":"created","snapshot":{"name":"Q1.pdf")" + more + "}}";
}

// Six elements stand at positions 0 to 5. Those at 0 and 2 read and go to entries; those at 1, 3,
// 4 and 5 go to unread with their position, so the original order can be put together again from
// both lists.
TEST(DrivePageReader, KeepsAnEntryThatDoesNotReadInItsPlaceWithWhatReadsOfIt) {
  const std::string text = R"({"latestAnchor":20,"entries":[)" + entry("11", "d-1") + "," +
                           R"({"seq":12,"accountId":"acc-2","itemKind":"share","itemId":"x-1","op":"created"},)" +
                           entry("13", "d-3") + "," + R"({"seq":"14","accountId":7,"itemId":"x-2"},)" + R"(5,)" +
                           entry("16", "d-6", R"(,"size":1,"sizeBytes":1)") + "]}";

  const auto page = read_changes_page(text);

  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->latest_anchor, 20);
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].item_id, "d-1");
  EXPECT_EQ(page->entries[1].item_id, "d-3");
  ASSERT_EQ(page->unread.size(), 4u);
  // Only the kind is unknown here, so the sequence number and both ids are still reported.
  const auto& kind = page->unread[0];
  EXPECT_EQ(kind.position, 1u);
  EXPECT_EQ(kind.seq, 12);
  EXPECT_EQ(kind.account_id, "acc-2");
  EXPECT_EQ(kind.item_id, "x-1");
  EXPECT_EQ(kind.error, "unknown item kind at itemKind");
  // The quoted "14" and the number 7 have the wrong types and are dropped rather than converted;
  // the item id beside them is kept.
  const auto& types = page->unread[1];
  EXPECT_EQ(types.position, 3u);
  EXPECT_EQ(types.seq, std::nullopt);
  EXPECT_EQ(types.account_id, std::nullopt);
  EXPECT_EQ(types.item_id, "x-2");
  EXPECT_EQ(page->unread[2].position, 4u) << "not even an object";
  // "size" and "sizeBytes" count as one key, so giving both is a repeat even with equal values.
  EXPECT_EQ(page->unread[3].position, 5u);
  EXPECT_EQ(page->unread[3].item_id, "d-6");
}

// Covers two ways a name can fail to be Unicode: the byte 0xFF, which UTF-8 never uses, and an
// escaped high surrogate without its partner. Each becomes one U+FFFD and the entry stays
// readable. The raw byte needs an ordinary literal, because a raw string would keep the four
// characters \xFF.
TEST(DrivePageReader, ReadsNamesThatAreNotUnicodeWithTheReplacementCharacter) {
  const std::string text = R"({"entries":[)" + entry("1", "d-1") + "," +
                           R"({"seq":2,"accountId":"acc-1","itemKind":"document","itemId":"d-2","op":"created",)" +
                           "\"snapshot\":{\"name\":\"Q\xFF.pdf\"}}," +
                           R"({"seq":3,"accountId":"acc-1","itemKind":"document","itemId":"d-3","op":"created",)" +
                           R"("snapshot":{"name":"\ud800.pdf"}}],"nextCursor":"c","anchor":4})";

  const auto page = read_snapshot_page(text);

  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_EQ(page->entries[1].snapshot.name, "Q\uFFFD.pdf");
  EXPECT_EQ(page->entries[2].snapshot.name, "\uFFFD.pdf");
  EXPECT_EQ(page->next_cursor, "c");
  EXPECT_EQ(page->anchor, 4);
  // Client names on the roots page are mended in the same way.
  const auto roots = read_roots_page("{\"roots\":[{\"accountId\":\"a-1\",\"name\":\"Sm\xFFth\"}]}");
  ASSERT_TRUE(roots) << roots.error().to_string();
  EXPECT_EQ(roots->roots.at(0).name, "Sm\uFFFDth");
}

// What the service meant by such an entry cannot be known: a key it gave twice, or an id that a
// mending would turn into another item's id, or one the service does not know.
TEST(DrivePageReader, KeepsAnEntryWithAKeyGivenTwiceOrAnIdThatIsNotUnicodeAsUnread) {
  // The expected values say what survives of each bad entry. A field given twice is left empty,
  // since neither value can be preferred, while a repeat inside the snapshot leaves all three
  // fields filled. In the last case the name is broken too, but a name can be mended, so the error
  // speaks of the parent id.
  const struct {
    const char* name;
    std::string entry;
    std::optional<std::int64_t> seq;
    std::optional<std::string> account_id;
    std::optional<std::string> item_id;
    const char* error;
  } cases[] = {
      {"seq twice", R"({"seq":2,"seq":3,"accountId":"acc-1","itemKind":"document","itemId":"d-2","op":"created"})",
       std::nullopt, "acc-1", "d-2", R"(duplicate key "seq")"},
      {"account twice", R"({"seq":2,"accountId":"acc-1","itemKind":"document","itemId":"d-2","op":"created",)"
                        R"("accountId":"acc-2"})",
       2, std::nullopt, "d-2", R"(duplicate key "accountId")"},
      {"a snapshot key twice", R"({"seq":2,"accountId":"acc-1","itemKind":"document","itemId":"d-2","op":"renamed",)"
                               R"("snapshot":{"name":"A.pdf","name":"B.pdf"}})",
       2, "acc-1", "d-2", R"(duplicate key "name")"},
      {"item id",
       "{\"seq\":2,\"accountId\":\"acc-1\",\"itemKind\":\"document\",\"itemId\":\"d-\xFF\",\"op\":\"created\"}",
       2, "acc-1", std::nullopt, "text that is not Unicode at itemId"},
      {"account id", R"({"seq":2,"accountId":"acc-\udc00","itemKind":"document","itemId":"d-2","op":"created"})", 2,
       std::nullopt, "d-2", "text that is not Unicode at accountId"},
      {"parent id", "{\"seq\":2,\"accountId\":\"acc-1\",\"itemKind\":\"document\",\"itemId\":\"d-2\",\"op\":\"moved\","
                    "\"snapshot\":{\"name\":\"Q\xFF.pdf\",\"parentId\":\"f-\xFF\"}}",
       2, "acc-1", "d-2", "text that is not Unicode at parentId"},
  };
  for (const auto& [name, bad, seq, account_id, item_id, error] : cases) {
    SCOPED_TRACE(name);
    // The bad entry sits between two good ones, so it must come out at position 1 without costing
    // the entry after it.
    const auto text =
        R"({"latestAnchor":9,"entries":[)" + entry("1", "d-1") + "," + bad + "," + entry("3", "d-3") + "]}";

    const auto page = read_changes_page(text);

    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->latest_anchor, 9);
    ASSERT_EQ(page->entries.size(), 2u);
    EXPECT_EQ(page->entries[1].item_id, "d-3");
    ASSERT_EQ(page->unread.size(), 1u);
    const auto& unread = page->unread[0];
    EXPECT_EQ(unread.position, 1u);
    EXPECT_EQ(unread.seq, seq);
    EXPECT_EQ(unread.account_id, account_id);
    EXPECT_EQ(unread.item_id, item_id);
    EXPECT_EQ(unread.error, error);
  }
}

// The page is read a window at a time; one window ends inside the bad name here.
TEST(DrivePageReader, MendsANameThatTheEndOfAWindowCuts) {
  const std::string head = R"({"latestAnchor":9,"entries":[)" + entry("1", "d-1") + ",";
  const std::string tail =
      "{\"seq\":2,\"accountId\":\"acc-1\",\"itemKind\":\"document\",\"itemId\":\"d-2\",\"op\":\"created\","
      "\"snapshot\":{\"name\":\"\xC3\xA9\xFF\xC3\xA9\\ud800\xC3\xA9\"}}]}";
  // Index of the second byte of the first "é" (C3 A9), the one directly followed by the bad byte.
  const auto cut = tail.find("\xA9\xFF");
  // The padding makes head, spaces and the first `cut` bytes of the tail add up to exactly one
  // window, so C3 ends the first window and A9 starts the second. Spaces are allowed between list
  // elements, so the JSON stays valid. The window has to be longer than head and cut together, or
  // the unsigned subtraction wraps.
  const auto text = head + std::string(base::kJsonStreamWindow - head.size() - cut, ' ') + tail;

  const auto page = read_changes_page(text);

  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->entries.size(), 2u);
  // Each "é" comes through whole, including the one cut in two; only the byte FF and the lone
  // surrogate are replaced.
  EXPECT_EQ(page->entries[1].snapshot.name, "\u00E9\uFFFD\u00E9\uFFFD\u00E9");
}

// Faults of the page itself are not forgiven: a repeated key, a list of the wrong type, an anchor
// that is no integer, text after the object, or no object at all.
TEST(DrivePageReader, StillRefusesAPageThatIsNotOne) {
  const std::string refused[] = {
      R"({"entries":[],"entries":[]})",
      R"({"entries":{"seq":1}})",
      R"({"entries":null})",
      R"({"entries":[],"latestAnchor":"5"})",
      R"({"entries":[],"latestAnchor":5,"latestAnchor":6})",
      R"({"entries":[]} x)",
      R"("entries")",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_changes_page(text)) << text;
  // Roots have no unread list, so a single root without a usable account id refuses the whole
  // page. A broken name is mended, but a broken id is not.
  EXPECT_FALSE(read_roots_page(R"({"roots":[{"name":"No id"}]})"));
  EXPECT_FALSE(read_roots_page("{\"roots\":[{\"accountId\":\"a-\xFF\",\"name\":\"Smith\"}]}"))
      << "a client id that is not Unicode";
  EXPECT_FALSE(read_roots_page(R"({"roots":[{"accountId":"a-1","accountId":"a-2"}]})"));
}

}  // namespace
}  // namespace tq::api
