/*
 * Checks which file names are left out as system, lock or temporary files, with the comparison
 * that ignores case for ASCII letters only.
 */
#include "tq/reconcile/ignore.hpp"

#include <gtest/gtest.h>

namespace tq::reconcile {
namespace {

TEST(IgnoreList, MatchesFinderOfficeAndTemporaryFilesInAnyAsciiCase) {
  // Some names match as a whole, others by their start, their ending or both. "Icon\r" ends in a
  // carriage return; plain "Icon" is an ordinary file.
  for (const char* name : {"~$Budget.xlsx", "file.TMP", "x.crdownload", "x.partial", "x.download",
                           "db.laccdb", "db.LDB", ".~lock.a.odt#", ".~lock.#", ".notes.swp",
                           ".notes.swx", ".DS_Store", ".ds_store", ".localized", "thumbs.db",
                           "Desktop.ini", ".TemporaryItems", ".Trashes", ".Spotlight-V100",
                           "._photo.jpg", "Icon\r", ".fseventsd", ".DocumentRevisions-V100",
                           ".nosync", ".sb-1234", "(A Document Being Saved By an editor)",
                           "(a document being saved by )"}) {
    EXPECT_TRUE(is_ignored(name)) << name;
  }
}

TEST(IgnoreList, LeavesOrdinaryAndNearMissNamesAlone) {
  // Each near miss lacks one part of a pattern: ".~lock." has no closing "#", and in
  // "report.tmp.pdf" the temporary extension is not the last one.
  for (const char* name : {"Budget.xlsx", "Icon", "report.tmp.pdf", "DS_Store", ".~lock.",
                           "(A Document Being Saved By", "Thumbs.db.pdf", "\u00c9.tmp2", ""}) {
    EXPECT_FALSE(is_ignored(name)) << name;
  }
}

TEST(IgnoreList, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(eq_ci("ABC", "abc"));
  EXPECT_FALSE(eq_ci("\u00c9", "\u00e9"));
  EXPECT_FALSE(eq_ci("[", "{"));  // differ by the same bit as letter case
  // A shared beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(eq_ci("abc", "abcd"));
}

}  // namespace
}  // namespace tq::reconcile
