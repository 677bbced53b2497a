/*
 * Checks the pure steps that turn a folder path template into a decision, with no transport
 * involved. A template has its year filled in and is split into segments, and `plan_convention`
 * then compares those segments with a flat list of folder nodes linked by parent id. The plan
 * either names the deepest existing folder with the segments still missing below it, or asks for a
 * new top-level folder followed by the rest. `pick_upload_folder` works on the same list and picks
 * the account's fallback folder. List order matters to both, since the first match wins.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "tq/api/folders/folder_plan.hpp"

namespace tq::api {
namespace {

using Segments = std::vector<std::string>;

TEST(SplitSegments, KeepsOnlyTrimmedNonEmptyPieces) {
  struct Case {
    const char* path;
    Segments segments;
  };
  // Trimming covers Unicode blanks such as U+00A0 and U+3000, but only at the ends of a piece: the
  // two spaces inside "Printed  Docs" stay. Pieces that are empty after trimming vanish, so " / "
  // gives no segments.
  for (const auto& c : {Case{"", {}}, Case{"/", {}}, Case{" / ", {}}, Case{"//", {}},
                        Case{"Tax / Returns", {"Tax", "Returns"}},
                        Case{"/Printed  Docs//{year}/ ", {"Printed  Docs", "{year}"}},
                        Case{"\u00a0Scans\u3000/x", {"Scans", "x"}}, Case{"one", {"one"}}}) {
    EXPECT_EQ(split_segments(c.path), c.segments) << c.path;
  }
}

TEST(SubstituteYear, ReplacesEveryExactPlaceholderAndNothingElse) {
  struct Case {
    const char* path_template;
    std::int32_t year;
    const char* result;
  };
  // The match is exact and case-sensitive, and the year is written without padding: year 7 turns
  // "{year}{year}" into "77". In "{{year}}" only the inner placeholder goes, which leaves
  // "{2026}".
  for (const auto& c : {Case{"Printed/{year}", 2026, "Printed/2026"}, Case{"{year}/{year}", 2026, "2026/2026"},
                        Case{"{year}{year}", 7, "77"}, Case{"{Year}/{year", 2026, "{Year}/{year"},
                        Case{"{{year}}", 2026, "{2026}"}, Case{"Y{year}", -44, "Y-44"}, Case{"", 2026, ""}}) {
    EXPECT_EQ(substitute_year(c.path_template, c.year), c.result) << c.path_template;
  }
}

TEST(CurrentConventionYear, IsTheLocalCalendarYear) {
  const std::time_t now = std::time(nullptr);
  // `localtime_r` fills a caller-owned struct, and its `tm_year` counts from 1900.
  std::tm local{};
  localtime_r(&now, &local);
  const auto year = current_convention_year();
  // A year may turn between the two readings.
  EXPECT_TRUE(year == local.tm_year + 1900 || year == local.tm_year + 1901) << year;
}

// A node without a parent id is what counts as top-level.
FolderNode top(std::string id, std::string name, bool upload = false) {
  return {std::move(id), std::nullopt, std::move(name), upload, false};
}
FolderNode child(std::string id, std::string parent, std::string name, bool upload = false) {
  return {std::move(id), std::move(parent), std::move(name), upload, false};
}

TEST(PickUploadFolder, PrefersTheDefaultUploadFolderWhereverItSits) {
  std::vector<FolderNode> folders{top("t1", "Top"), child("c1", "t1", "Mid"), child("c2", "c1", "Uploads", true)};
  EXPECT_EQ(pick_upload_folder(folders), "c2");
}

TEST(PickUploadFolder, FallsBackToTheFirstTopLevelFolderAndCountsSealedOnes) {
  // "c1" comes first in the list but names a parent, even though "x" is not in the list, so it is
  // no top-level folder and "t1" is picked.
  std::vector<FolderNode> folders{child("c1", "x", "Orphan"), top("t1", "Sealed"), top("t2", "Open")};
  folders[1].sealed = true;
  EXPECT_EQ(pick_upload_folder(folders), "t1");
  EXPECT_EQ(pick_upload_folder(std::vector<FolderNode>{child("c1", "x", "Orphan")}), std::nullopt);
  EXPECT_EQ(pick_upload_folder({}), std::nullopt);
}

ConventionPlan existing(std::string parent, Segments missing) {
  return {ConventionPlan::Existing{std::move(parent), std::move(missing)}};
}
ConventionPlan create_top(std::string name, Segments missing) {
  return {ConventionPlan::CreateTopLevel{std::move(name), std::move(missing)}};
}

TEST(PlanConvention, MatchesTheFirstSegmentIgnoringCaseAndPlansTheRest) {
  std::vector<FolderNode> folders{top("t1", "printed docs")};
  // The first segment matches "t1" despite its case; "2026" has no folder yet and is left as
  // missing.
  EXPECT_EQ(plan_convention(folders, Segments{"Printed Docs", "2026"}), existing("t1", {"2026"}));
  folders.push_back(child("c1", "t1", "2026"));
  EXPECT_EQ(plan_convention(folders, Segments{"Printed Docs", "2026"}), existing("c1", {}));
  // The walk stops at the first segment without a match, here "Q1", and everything from there on
  // is missing.
  EXPECT_EQ(plan_convention(folders, Segments{"PRINTED DOCS", "2026", "Q1", "Scans"}), existing("c1", {"Q1", "Scans"}));
}

// The flagged folder is skipped together with its subtree: "2026" exists below "u1", yet it is
// planned again under a new "Printed".
TEST(PlanConvention, NeverTakesTheDefaultUploadFolderForTheFirstSegment) {
  std::vector<FolderNode> folders{top("u1", "Printed", true), child("c1", "u1", "2026")};
  EXPECT_EQ(plan_convention(folders, Segments{"Printed", "2026"}), create_top("Printed", {"2026"}));
}

TEST(PlanConvention, BelowTheTopAnyChildMatchesEvenTheDefaultOrASealedOne) {
  std::vector<FolderNode> folders{top("t1", "Printed"), child("c1", "t1", "2026", true), child("c2", "c1", "Q1")};
  folders[2].sealed = true;
  EXPECT_EQ(plan_convention(folders, Segments{"Printed", "2026", "q1"}), existing("c2", {}));
}

TEST(PlanConvention, TakesTheFirstMatchInListOrderAtEveryLevel) {
  // Both "t1" and "t2" match "printed", and "t1" comes first. The earlier "c0" belongs to "t2", so
  // it is passed over, and "c1" wins over "c2" by order.
  std::vector<FolderNode> folders{child("c0", "t2", "2026"), top("t1", "Printed"), top("t2", "PRINTED"),
                                  child("c1", "t1", "2026"), child("c2", "t1", "2026")};
  EXPECT_EQ(plan_convention(folders, Segments{"printed", "2026"}), existing("c1", {}));
}

TEST(PlanConvention, MatchesOnlyChildrenOfTheCurrentFolder) {
  // "2026" exists only under "t2", so for "t1" it is still missing.
  std::vector<FolderNode> folders{top("t1", "Printed"), top("t2", "Other"), child("c1", "t2", "2026")};
  EXPECT_EQ(plan_convention(folders, Segments{"Printed", "2026"}), existing("t1", {"2026"}));
}

TEST(PlanConvention, WithoutAMatchCreatesFromTheTopInTheSegmentsOwnCase) {
  std::vector<FolderNode> folders{top("t1", "Scans")};
  EXPECT_EQ(plan_convention(folders, Segments{"Printed Docs", "2026", "Q1"}),
            create_top("Printed Docs", {"2026", "Q1"}));
  EXPECT_EQ(plan_convention({}, Segments{"Printed"}), create_top("Printed", {}));
  // An empty segment list gives a top-level create with an empty name, so callers have to handle a
  // path without segments before they plan.
  EXPECT_EQ(plan_convention(folders, Segments{}), create_top("", {}));
}

TEST(PlanConvention, ComparesByTheFullUnicodeLowerCaseMapping) {
  std::vector<FolderNode> folders{top("t1", "ÉTATS"), child("c1", "t1", "ΟΔΟΣ"), child("c2", "c1", "Straße")};
  // The final sigma in "ΟΔΟΣ" and the capital "ẞ" both need real Unicode lower-casing; an ASCII
  // comparison would miss all three levels.
  EXPECT_EQ(plan_convention(folders, Segments{"états", "οδος", "STRAẞE"}), existing("c2", {}));
  // Lower-casing is all: a decomposed "é" is another name.
  EXPECT_EQ(plan_convention(folders, Segments{"e\u0301tats"}), create_top("e\u0301tats", {}));
}

}  // namespace
}  // namespace tq::api
