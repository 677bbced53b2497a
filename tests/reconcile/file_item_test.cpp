/*
 * Checks how a stored row becomes the item shown to Finder. file_item converts one row on its own
 * and keeps its name unchanged, while finder_items converts a whole folder and also makes the
 * names displayable and unique. The remaining tests cover what the conversion derives: timestamps
 * in UTC with milliseconds and a revision number taken from the etag.
 */
#include "tq/reconcile/file_item.hpp"

#include <gtest/gtest.h>

namespace tq::reconcile {
namespace {

using syncstate::ItemRow;
using syncstate::NodeKind;

// The stamp is fixed and modified_at is left unset, so a test that sets neither gets its date from
// updated_at.
ItemRow row(std::string id, std::string name, NodeKind kind, std::int64_t node_id) {
  ItemRow item;
  item.remote_id = std::move(id);
  item.parent_id = "parent";
  item.account_id = "acc";
  item.kind = kind;
  item.name = std::move(name);
  item.updated_at = "2024-05-01 09:30:00";
  item.node_id = node_id;
  return item;
}

TEST(FileItem, MapsEveryFieldOfTheRow) {
  auto source = row("doc", "a:b.pdf", NodeKind::document, 4);
  source.size = 10;
  source.etag = "\"3-abcd\"";
  source.read_only = true;
  source.modified_at = "2024-06-01T00:00:00.000Z";
  // The name appears twice, shown and as the service has it. Both still contain the colon, because
  // file_item alone does not sanitise.
  EXPECT_EQ(file_item(source), (FileItem{"doc", "parent", "acc", "a:b.pdf", false, 10, "\"3-abcd\"",
                                         "2024-05-01 09:30:00", true, "2024-06-01T00:00:00.000Z", "a:b.pdf"}));

  ItemRow root = row("acc", "Acme", NodeKind::account_root, 1);
  root.parent_id.reset();
  auto item = file_item(root);
  EXPECT_EQ(item.parent_id, "");
  EXPECT_TRUE(item.is_folder);
  EXPECT_EQ(item.size, 0);
  EXPECT_EQ(item.content_version, "");
}

TEST(FileItem, DateFallsBackToTheLocalStamp) {
  // A missing and an empty modification time are treated alike; both fall back to updated_at.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "2024-05-01T09:30:00.000Z"},
      {"", "2024-05-01T09:30:00.000Z"},
  };
  for (const auto& [modified, expected] : cases) {
    auto source = row("d", "d", NodeKind::document, 1);
    source.modified_at = modified;
    EXPECT_EQ(file_item(source).modified_at, expected);
  }

  // The fraction is padded or cut to three digits, so .5 gives .500 and .123456 gives .123. Outer
  // white space is ignored, but a wrong separator, a one-digit hour, month 13 or a stray letter
  // yields an empty date.
  const std::pair<const char*, const char*> stamps[] = {
      {"2024-05-01 09:30:00", "2024-05-01T09:30:00.000Z"},
      {"2024-05-01T09:30:00.123", "2024-05-01T09:30:00.123Z"},
      {"2024-05-01T09:30:00.5", "2024-05-01T09:30:00.500Z"},
      {"2024-05-01T09:30:00.123456", "2024-05-01T09:30:00.123Z"},
      {"  2024-05-01 09:30:00\n", "2024-05-01T09:30:00.000Z"},
      {"not a time at all", ""},
      {"2024-05-01X09:30:00", ""},
      {"2024-05-01 09:30:00.1x", ""},
      {"2024-05-01 9:30:00.000", ""},
      {"2024-13-01 09:30:00", ""},
      {"", ""},
  };
  for (const auto& [stamp, expected] : stamps) {
    auto source = row("d", "d", NodeKind::document, 1);
    source.updated_at = stamp;
    EXPECT_EQ(file_item(source).modified_at, expected) << stamp;
  }
}

TEST(FileItem, FinderItemsRenameCollisionsAndKeepTheOrder) {
  // The two roots differ only in letter case. Node 1 is older and keeps its name although it comes
  // second, and the result stays in input order.
  auto items = finder_items({row("root-2", "SMITH", NodeKind::account_root, 2),
                             row("root-1", "Smith", NodeKind::account_root, 1),
                             row("doc", "a:b", NodeKind::document, 3)});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "SMITH (2)");
  EXPECT_EQ(items[1].name, "Smith");
  EXPECT_EQ(items[2].name, "a-b");
  EXPECT_EQ(items[0].id, "root-2");
  EXPECT_EQ(items[0].service_name, "SMITH") << "the service's own name stays beside Finder's";
  EXPECT_EQ(items[2].service_name, "a:b");
}

TEST(FileItem, RevisionIsReadFromTheTagBeforeItsFirstHyphen) {
  // Quotes are dropped and the digits before the first hyphen are read. In "-5-ab" nothing
  // precedes that hyphen, and twenty nines do not fit in 64 bits, so both give no revision.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"\"12-9f86d081\"", 12},
      {"7", 7},
      {"\"3-\"", 3},
      {"\"+4-ab\"", 4},
      {"\"-5-ab\"", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"x-1\"", std::nullopt},
      {"\"99999999999999999999-a\"", std::nullopt},
  };
  for (const auto& [tag, revision] : cases) EXPECT_EQ(rev_of_etag(tag), revision) << tag;

  auto source = row("d", "d", NodeKind::document, 1);
  // A row without an etag counts as revision 0.
  EXPECT_EQ(rev_of(source), 0);
  source.etag = "\"8-aa\"";
  EXPECT_EQ(rev_of(source), 8);
}

TEST(FileItem, TimesAreRewrittenInUtcWithMilliseconds) {
  // 11:30 at two hours ahead of UTC is 09:30 UTC.
  EXPECT_EQ(utc_rfc3339(" 2024-05-01T11:30:00.5+02:00 "), "2024-05-01T09:30:00.500Z");
  EXPECT_EQ(utc_rfc3339("2024-05-01T09:30:00Z"), "2024-05-01T09:30:00.000Z");
  EXPECT_EQ(utc_rfc3339("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace tq::reconcile
