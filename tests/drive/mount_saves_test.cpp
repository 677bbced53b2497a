// How programs save safely in the mounted Drive: they write a new file, under a temporary or
// lock name, and rename it over the document or remove it. New files wait a moment after their
// close, so the service sees what the program meant (the document's next version) rather than
// a document made and deleted again, and a burst of such saves never meets the limit on
// deletions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountSavesTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1), holding "v1"; new files offered 2 s after their close.
  void ready() {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "v1", "f1");
    creation_hold_ = std::chrono::seconds(2);
    mount();
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // What `script` does, run by sh in Smith/Tax, succeeded.
  void in_tax(const std::string& script) { output_of({"sh", "-c", "cd \"$1\" && " + script, "sh", at("Smith/Tax")}); }

  std::size_t deletions() const { return firm_.requests_for("DELETE", "/v1/documents/d1").size(); }

  static constexpr std::chrono::seconds landing{30};
};

TEST_F(MountSavesTest, ASaveThroughARenameIsTheNextVersionOfTheDocumentItReplaces) {
  ready();
  const struct {
    std::string program;
    std::string script;
    std::string saved;
  } cases[] = {
      {"rsync", "printf v2 > .Q1.pdf.Xy12ab && mv .Q1.pdf.Xy12ab Q1.pdf", "v2"},
      {"sed -i", "sed -i s/v2/v3/ Q1.pdf", "v3"},
      {"an editor, through a name kept local", "printf v4 > Q1.pdf.tmp && mv Q1.pdf.tmp Q1.pdf", "v4"},
      {"git", "printf v5 > Q1.pdf.lock && mv Q1.pdf.lock Q1.pdf", "v5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);

    in_tax(c.script);

    EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), c.saved);
    EXPECT_TRUE(eventually([&] { return drive_->item("d1") && drive_->item("d1")->sha256 == tq::base::sha256_hex(c.saved); },
                           landing))
        << "the document keeps its history and links";
    EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
    EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }
  EXPECT_EQ(deletions(), 0u);
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "v5");
}

TEST_F(MountSavesTest, LockFilesMadeAndRemovedAtOnceNeverReachTheService) {
  ready();

  // More than the service may see deleted in a minute, as a burst of git commands makes.
  in_tax("for i in $(seq 60); do : > HEAD.lock && printf ref > index.lock && rm HEAD.lock index.lock || exit 1; done");

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_TRUE(documents_.sessions().empty()) << "nothing was uploaded";
  EXPECT_EQ(std::ranges::count(firm_.requests(), std::string("DELETE"), &tq::testing::RecordedRequest::method), 0)
      << "nothing was deleted";
  EXPECT_EQ(drive_->items_of("smith").size(), 2u);
}

TEST_F(MountSavesTest, ANewFileReachesTheServiceAMomentAfterItsCloseOrAsTheMountEnds) {
  ready();

  output_of({"cp", outside_file("W2.pdf", "w2"), at("Smith/Tax/W2.pdf")});
  EXPECT_TRUE(eventually([&] { return item_named("smith", "W2.pdf").has_value(); }, landing));
  output_of({"cp", outside_file("W3.pdf", "w3"), at("Smith/Tax/W3.pdf")});
  host_->unmount();

  const auto sent = item_named("smith", "W3.pdf");
  ASSERT_TRUE(sent) << "sent before the mount ended";
  EXPECT_EQ(sent->sha256, tq::base::sha256_hex("w3"));
  mount_host();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W2.pdf", "W3.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "w3");
  EXPECT_EQ(drive_->items_of("smith").size(), 4u) << "each new file once";
}

}  // namespace
}  // namespace zarvel::drive
