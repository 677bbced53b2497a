/*
 * Checks how names are made displayable and unique within a folder. sanitize gives the spelling
 * shown, finder_key the form in which two names count as the same, and unique_name adds the first
 * free number to a name whose key is taken. finder_names applies all of this to a list of
 * siblings, and its results are compared both with written-out expectations and with a plain
 * second implementation in this test.
 */
#include "tq/reconcile/name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace tq::reconcile {
namespace {

using Names = std::vector<std::string>;

// shown is the expected result of sanitize and key that of finder_key, both from the same raw
// name.
struct NameCase {
  const char* name;
  const char* shown;
  const char* key;
};

TEST(FinderName, SanitisesAndKeysNames) {
  // Slash, colon, tab and newline become hyphens, while 0x7f passes through and an empty name
  // becomes "_". The key is the composed, lower-cased form of the shown name.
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
  // The trailing space is part of the key, so these two names can stand side by side without a
  // number.
  EXPECT_NE(finder_key("Report.pdf"), finder_key("Report.pdf "));
}

struct SiblingCase {
  const char* what;
  std::vector<Sibling> siblings;
  Names shown;
};

TEST(FinderName, NamesEverySiblingUniquelyInInputOrder) {
  // Each sibling is a name, a node id and whether it is a folder. In the numbered case, X.txt
  // collides with x.txt, finds number 2 used by a real sibling and takes 3.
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

// The rule as it reads, one unique_name per colliding member: the oracle the names of a
// folder are held to, whatever shortcut finder_names takes.
Names names_by_the_rule(const std::vector<Sibling>& siblings) {
  Names names;
  TakenKeys taken;
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    names.push_back(sanitize(siblings[i].name));
    // Every sibling's key is reserved before any number is given out, so a generated name cannot
    // take one that belongs to a sibling further down the list.
    taken.insert(finder_key(siblings[i].name));
    groups[finder_key(siblings[i].name)].push_back(i);
  }
  const auto shown = names;
  // The map visits groups in key order, which settles who gets a number that two groups could both
  // reach.
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      // Folders sort first because false is less than true, then lower node ids. Equal ids keep
      // their input order through the stable sort.
      return std::pair(!siblings[a].is_folder, siblings[a].node_id) < std::pair(!siblings[b].is_folder, siblings[b].node_id);
    });
    // Starts at 1 since the first member keeps its name. unique_name adds each result to taken, so
    // the next member moves on to the following number.
    for (std::size_t m = 1; m < members.size(); ++m) names[members[m]] = unique_name(shown[members[m]], taken);
  }
  return names;
}

TEST(FinderName, CollidingSiblingsKeepTheirNames) {
  // In the sigma case, capital sigma lower-cases to the ordinary small sigma while ".pdf" follows
  // directly, so all three names share a key. Once " (2)" is inserted, the capital ends a word and
  // lower-cases to the final form, whereas the third name keeps its ordinary sigma. Their numbered
  // keys therefore differ, and both may carry number 2. In the last case the second "r (2).pdf"
  // would become "r (2) (2).pdf", but a sibling owns that, so it gets 3.
  const SiblingCase cases[] = {
      {"same name five times",
       {{"Scan.pdf", 1, false}, {"Scan.pdf", 2, false}, {"Scan.pdf", 3, false}, {"Scan.pdf", 4, false},
        {"Scan.pdf", 5, false}},
       {"Scan.pdf", "Scan (2).pdf", "Scan (3).pdf", "Scan (4).pdf", "Scan (5).pdf"}},
      {"a numbered sibling in the middle of the run",
       {{"Scan.pdf", 4, false}, {"Scan (3).pdf", 3, false}, {"Scan.pdf", 1, false}, {"scan.PDF", 2, false},
        {"Scan.pdf", 5, false}},
       {"Scan (4).pdf", "Scan (3).pdf", "Scan.pdf", "scan (2).PDF", "Scan (5).pdf"}},
      {"letter-case variants interleaved",
       {{"a.txt", 5, false}, {"A.txt", 1, false}, {"a.txt", 3, false}, {"A.TXT", 2, false}, {"a.txt", 4, false}},
       {"a (5).txt", "A.txt", "a (3).txt", "A (2).TXT", "a (4).txt"}},
      {"a generated name meets a later group",
       {{"x", 1, false}, {"x", 2, false}, {"x (2)", 3, false}, {"X (2)", 4, false}},
       {"x", "x (3)", "x (2)", "X (2) (2)"}},
      {"folders first, then documents by age",
       {{"Tax", 3, false}, {"tax", 5, true}, {"TAX", 1, false}},
       {"Tax (3)", "tax", "TAX (2)"}},
      {"leading dot, three times", {{".env", 1, false}, {".env", 2, false}, {".env", 3, false}},
       {".env", ".env (2)", ".env (3)"}},
      {"sanitised spellings", {{"a/b", 1, false}, {"a:b", 2, false}, {"a-b", 3, false}},
       {"a-b", "a-b (2)", "a-b (3)"}},
      {"normalisation and case",
       {{"\u00c9.txt", 2, false}, {"e\u0301.TXT", 1, false}, {"\u00e9.txt", 3, false}},
       {"\u00c9 (2).txt", "\u00e9.TXT", "\u00e9 (3).txt"}},
      {"a final sigma numbers apart from the small sigma of its key",
       {{"\u039f\u0394\u039f\u03a3.pdf", 1, false}, {"\u039f\u0394\u039f\u03a3.pdf", 2, false},
        {"\u03bf\u03b4\u03bf\u03c3.pdf", 3, false}},
       {"\u039f\u0394\u039f\u03a3.pdf", "\u039f\u0394\u039f\u03a3 (2).pdf", "\u03bf\u03b4\u03bf\u03c3 (2).pdf"}},
      {"a name that is a number already",
       {{"r (2).pdf", 1, false}, {"r (2).pdf", 2, false}, {"r (2) (2).pdf", 3, false}},
       {"r (2).pdf", "r (2) (3).pdf", "r (2) (2).pdf"}},
  };
  for (const auto& [what, siblings, shown] : cases) {
    EXPECT_EQ(finder_names(siblings), shown) << what;
    EXPECT_EQ(names_by_the_rule(siblings), shown) << what;
  }
}

TEST(FinderName, ManyCollidingSiblingsAreNamedAsTheRuleNamesThem) {
  // Runs of one name in several spellings, numbered siblings among them, folders and documents
  // mixed, rows out of order: every shortcut a faster naming could take is tried here.
  const std::vector<std::string> spellings = {"Scan.pdf", "scan.PDF", "SCAN.pdf", "Scan (3).pdf", "scan (12).pdf",
                                              "Scan (2) (2).pdf", "\u00c9t\u00e9", "e\u0301t\u00e9", "Scan",
                                              "\u039f\u0394\u039f\u03a3.pdf", "\u03bf\u03b4\u03bf\u03c3.pdf"};
  std::vector<Sibling> siblings;
  std::uint32_t state = 12345;
  // A fixed seed gives the same rows on each run, so a failure can be repeated. Unsigned overflow
  // wraps by definition, and the shift drops the low bits, which vary least in this kind of
  // generator.
  const auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 8) % 1000; };
  for (std::int64_t row = 0; row < 600; ++row) {
    const auto pick = next();
    // Ids are drawn from 0 to 999 for 600 rows, so ties can occur and input order has to settle
    // them. Because 7 and 11 share no factor, every spelling can turn up both as folder and as
    // document.
    siblings.push_back({spellings[pick % spellings.size()], static_cast<std::int64_t>(next()), pick % 7 == 0});
  }

  const auto names = finder_names(siblings);

  EXPECT_EQ(names, names_by_the_rule(siblings));
  TakenKeys keys;
  for (const auto& name : names) keys.insert(finder_key(name));
  // A set drops duplicates, so equal sizes mean that all 600 keys are distinct.
  EXPECT_EQ(keys.size(), names.size()) << "no two names collide";
}

TEST(FinderName, UniqueNameTakesTheFirstFreeNumber) {
  // The set holds keys, not shown names, so its entries are lower case. "Budget.xlsx" finds its
  // plain key and number 2 taken, and the result keeps the capital letter.
  TakenKeys taken{"budget.xlsx", "budget (2).xlsx"};
  EXPECT_EQ(unique_name("Budget.xlsx", taken), "Budget (3).xlsx");
  EXPECT_EQ(unique_name("fresh", taken), "fresh");
  // The name just given out is reserved under its key, which is what lets repeated calls hand out
  // different numbers.
  EXPECT_TRUE(taken.contains("budget (3).xlsx"));
  EXPECT_TRUE(taken.contains("fresh"));
}

}  // namespace
}  // namespace tq::reconcile
