#include "tq/reconcile/name.hpp"

#include <gtest/gtest.h>

namespace tq::reconcile {
namespace {

using Names = std::vector<std::string>;

struct NameCase {
  const char* name;
  const char* shown;
  const char* key;
};

TEST(FinderName, SanitisesAndKeysNames) {
  const NameCase cases[] = {
      {"a/b:c", "a-b-c", "a-b-c"},
      {"\t", "-", "-"},
      {"", "_", "_"},
      {"line\nbreak\x7f", "line-break\x7f", "line-break\x7f"},
      {"e\u0301t\u00e9", "\u00e9t\u00e9", "\u00e9t\u00e9"},  // decomposed becomes composed
      {"\u00c9T\u00c9", "\u00c9T\u00c9", "\u00e9t\u00e9"},
      {" Trailing. ", " Trailing. ", " trailing. "},  // no trimming
      {"\u0130stanbul", "\u0130stanbul", "i\u0307stanbul"},  // full mapping, not Turkish
      {"STRASSE \u1E9E", "STRASSE \u1E9E", "strasse \u00df"},
  };
  for (const auto& [name, shown, key] : cases) {
    EXPECT_EQ(sanitize(name), shown) << name;
    EXPECT_EQ(finder_key(name), key) << name;
  }
}

TEST(FinderName, CollisionIsDecidedByTheKey) {
  EXPECT_EQ(finder_key("e\u0301.txt"), finder_key("\u00e9.txt"));
  EXPECT_EQ(finder_key("Report.PDF"), finder_key("report.pdf"));
  EXPECT_NE(finder_key("Report.pdf"), finder_key("Report.pdf "));
}

struct SiblingCase {
  const char* what;
  std::vector<Sibling> siblings;
  Names shown;
};

TEST(FinderName, NamesEverySiblingUniquelyInInputOrder) {
  const SiblingCase cases[] = {
      {"empty folder", {}, {}},
      {"no collision", {{"b", 2, false}, {"a", 1, false}}, {"b", "a"}},
      {"folder before document",
       {{"tax", 1, false}, {"Tax", 2, true}},
       {"tax (2)", "Tax"}},
      {"older row first, own letter case kept",
       {{"a.txt", 7, false}, {"A.txt", 3, false}, {"a.TXT", 9, false}},
       {"a (2).txt", "A.txt", "a (3).TXT"}},
      {"existing numbered name is skipped",
       {{"x.txt", 1, false}, {"x (2).txt", 2, false}, {"X.txt", 3, false}},
       {"x.txt", "x (2).txt", "X (3).txt"}},
      {"leading dot is no extension",
       {{".profile", 1, false}, {".PROFILE", 2, false}},
       {".profile", ".PROFILE (2)"}},
      {"only the last dot splits",
       {{"archive.tar.gz", 1, false}, {"ARCHIVE.tar.gz", 2, false}},
       {"archive.tar.gz", "ARCHIVE.tar (2).gz"}},
      {"normalisation collides",
       {{"\u00e9.txt", 1, false}, {"e\u0301.txt", 2, false}},
       {"\u00e9.txt", "\u00e9 (2).txt"}},
      {"sanitised names collide",
       {{"a:b", 1, false}, {"a/b", 2, false}},
       {"a-b", "a-b (2)"}},
  };
  for (const auto& [what, siblings, shown] : cases) {
    EXPECT_EQ(finder_names(siblings), shown) << what;
  }
}

TEST(FinderName, UniqueNameTakesTheFirstFreeNumber) {
  TakenKeys taken{"budget.xlsx", "budget (2).xlsx"};
  EXPECT_EQ(unique_name("Budget.xlsx", taken), "Budget (3).xlsx");
  EXPECT_EQ(unique_name("fresh", taken), "fresh");
  EXPECT_TRUE(taken.contains("budget (3).xlsx"));
  EXPECT_TRUE(taken.contains("fresh"));
}

}  // namespace
}  // namespace tq::reconcile
