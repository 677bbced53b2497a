// Writes to a file of the mounted Drive whose bytes the service has not taken yet: each writer's
// save is sent, or refused to that writer alone; quick saves through temporary names stay
// versions of one document; and every write shows in stat's times, as programs that decide
// "changed" by stat (git, make, rsync) need.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <utility>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountUnsentWritesTest : public testing::MountFixture {
 protected:
  // A colleague saves a new version of d1 on the service.
  void colleague_saves(const std::string& bytes) {
    drive_->set_content("d1", bytes);
    drive_->replace_content("d1", static_cast<std::int64_t>(bytes.size()), tq::base::sha256_hex(bytes));
  }

  // What `script` does, run by sh in Smith/Tax, succeeded.
  void in_tax(const std::string& script) { output_of({"sh", "-c", "cd \"$1\" && " + script, "sh", at("Smith/Tax")}); }

  // stat's modification and change times of a file of the Drive, to the nanosecond.
  std::pair<std::string, std::string> times_of(const std::string& relative) {
    const auto shown = output_of({"stat", "--format=%y|%z", at(relative)});
    const auto bar = shown.find('|');
    return {shown.substr(0, bar), shown.substr(bar + 1, shown.find('\n') - bar - 1)};
  }

  static constexpr std::chrono::seconds landing{30};
};

TEST_F(MountUnsentWritesTest, ANewerWritersSaveIsSentWhenAnOlderWriterClosesAfterAnOvertakenSave) {
  // The host hears of the colleague's save only when a save is refused.
  mount_smith_with_q1(testing::never_on_its_own);
  auto older = hold("exec 3>>\"$1\"", "Smith/Tax/Q1.pdf", "");
  colleague_saves("theirs");
  run({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"mine"}; }))
      << "the overtaken save is kept aside";

  // Opened after the overtaken save: its bytes are based on the colleague's version.
  auto newer = hold_open("Smith/Tax/Q1.pdf", "newer");
  let_go(older);
  let_go(newer);

  EXPECT_EQ(kept_with("refusal"), std::vector<std::string>{"mine"})
      << "the newer writer's bytes are not set aside under the older writer's refusal";
  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "newer"); })) << "the newer writer's save is sent";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "newer");
}

TEST_F(MountUnsentWritesTest, TwoQuickSavesThroughTemporaryNamesAreTwoVersionsOfTheDocument) {
  // New files wait a moment after their close, as programs rename their temporary files then.
  creation_hold_ = std::chrono::seconds(2);
  mount_smith_with_q1();
  // Each upload takes a while, so that the second save comes while the first is sent.
  documents_.on_file_bytes([](std::string_view, std::uint64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });

  in_tax("printf one > .t1 && mv .t1 Q1.pdf && printf two > .t2 && mv .t2 Q1.pdf");

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "two");
  ASSERT_TRUE(eventually([&] {
    const auto items = drive_->items_of("smith");
    return std::ranges::any_of(items, [](const auto& item) { return item.sha256 == tq::base::sha256_hex("two"); });
  }, landing)) << "the second save reaches the service";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  documents_.on_file_bytes({});
  const auto document = drive_->item("d1");
  ASSERT_TRUE(document) << "the document keeps its id, history and links";
  EXPECT_EQ(document->sha256, tq::base::sha256_hex("two"));
  EXPECT_TRUE(firm_.requests_for("DELETE", "/v1/documents/d1").empty()) << "no deletion counts towards the breaker";
  EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
}

TEST_F(MountUnsentWritesTest, EveryWriteToANewFileWaitingForItsCreationMovesItsTimes) {
  // The new file waits for its creation the whole test.
  creation_hold_ = std::chrono::minutes(1);
  mount_smith_with_q1();
  // Of one size, as git's commits of a file whose size never changes.
  const std::vector<std::string> writes{
      "printf one > new.txt",
      "printf two > new.txt",
      "printf six > new.txt",
      "printf x >> new.txt",
      "truncate -s 3 new.txt",
  };
  in_tax("printf new > new.txt");
  auto before = times_of("Smith/Tax/new.txt");
  for (const auto& write : writes) {
    SCOPED_TRACE(write);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    in_tax(write);

    const auto after = times_of("Smith/Tax/new.txt");
    EXPECT_NE(after.first, before.first) << "the modification time moves";
    EXPECT_NE(after.second, before.second) << "the change time moves";
    before = after;
  }
}

TEST_F(MountUnsentWritesTest, ANewEmptyFileKeepsItsTimesWhenItsCreationLands) {
  creation_hold_ = std::chrono::milliseconds(500);
  mount_smith_with_q1();
  in_tax(": > empty.txt");
  const auto made = times_of("Smith/Tax/empty.txt");

  ASSERT_TRUE(eventually([&] { return item_named("smith", "empty.txt").has_value(); })) << "the creation lands";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  signal_working_set();

  EXPECT_EQ(times_of("Smith/Tax/empty.txt"), made) << "nothing was written since it was made";
}

}  // namespace
}  // namespace zarvel::drive
