// The mounted Drive listed and inspected with ls and stat.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using MountListingTest = testing::MountFixture;

TEST_F(MountListingTest, LsShowsTheClientsAndTheirFoldersUnderTheNamesTheServiceGivesThem) {
  two_clients();
  // Names that collide in letter case and one with a colon, which a Linux folder holds as they
  // are, and one with a slash, which no folder holds: it shows under the Drive's name.
  drive_->add_item(folder("f2", "smith", "Letters"));
  add_document("c1", "smith", "letters", "abc");
  add_document("c2", "smith", "Report.pdf", "abc");
  add_document("c3", "smith", "REPORT.pdf", "abc");
  add_document("c4", "smith", "Q1: draft.pdf", "abc");
  add_document("c5", "smith", "2023/2024.pdf", "abc");
  // More than one page of the extension's enumerator.
  drive_->add_item(folder("bulk", "jones", "Bulk"));
  for (int i = 0; i < 450; ++i) drive_->add_item(document("b" + std::to_string(i), "jones", "Doc " + std::to_string(i), "bulk"));
  mount();

  EXPECT_EQ(ls(""), (std::vector<std::string>{"Jones", "Smith"}));
  EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"2023-2024.pdf", "Letters", "Q1: draft.pdf", "REPORT.pdf",
                                                   "Report.pdf", "Tax", "letters"}));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Jones/Bulk").size(), 450u) << "every page of the folder";
  EXPECT_EQ(output_of({"cat", at("Smith/Q1: draft.pdf")}), "abc");
  EXPECT_EQ(output_of({"cat", at("Smith/2023-2024.pdf")}), "abc");
  EXPECT_NE(run({"ls", at("Nobody")}).status(), 0);
}

TEST_F(MountListingTest, StatShowsKindSizeModeAndDateOfEachItem) {
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  add_document("d1", "smith", "Q1.pdf", std::string(12345, 'x'), "f1");
  add_document("d2", "smith", "Engagement.pdf", "signed", "f1", /*read_only=*/true);
  mount();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();

  const struct {
    std::string path;
    std::string kind;
    std::string size;  // empty: not checked
    std::string mode;
  } cases[] = {
      {"Smith", "directory", "", ""},
      {"Smith/Tax", "directory", "", ""},
      {"Smith/Tax/Q1.pdf", "regular file", "12345", ""},
      {"Smith/Tax/Engagement.pdf", "regular file", "6", "444"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);

    const auto fields = output_of({"stat", "--format=%F|%s|%a|%Y", at(c.path)});

    std::istringstream parts(fields);
    std::string kind, size, mode, modified;
    std::getline(parts, kind, '|');
    std::getline(parts, size, '|');
    std::getline(parts, mode, '|');
    std::getline(parts, modified);
    EXPECT_EQ(kind, c.kind);
    if (!c.size.empty()) {
      EXPECT_EQ(size, c.size);
    }
    if (!c.mode.empty()) {
      EXPECT_EQ(mode, c.mode);
    } else {
      EXPECT_TRUE((std::stoi(mode, nullptr, 8) & 0200) != 0) << "writable by its owner: " << mode;
    }
    EXPECT_LT(std::abs(std::stoll(modified) - now), 24 * 3600) << "a date of the service, not " << modified;
  }
  // A document's size is known before its bytes were ever fetched.
  EXPECT_EQ(downloads_of("d1"), 0u);
}

}  // namespace
}  // namespace zarvel::drive
