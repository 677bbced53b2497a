// Bytes a writer closed and bytes still being written, side by side: what a close reported
// reaches the service whatever another program writes after it, and what no close reported is
// kept and listed at its place, never sent, until a later save of its name lands or the file
// is removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_pending_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using testing::MountPendingTest;

TEST_F(MountPendingTest, WhatACloseReportedReachesTheServiceThoughAnotherProgramRewritesTheFileUnclosed) {
  struct Case {
    std::string name;
    // How the closed save is still on its way when the other program opens the file.
    std::string on_its_way;
    std::string closed;
    std::string written_after;
  };
  const std::vector<Case> cases{
      {"New.pdf", "its creation waits a moment after the close", "closed new", "half new"},
      {"Q1.pdf", "its upload waits inside the service", "closed edit", "half edit"},
  };
  // A new file waits after its close until the unmount sends it.
  creation_hold_ = std::chrono::minutes(1);
  mount_smith_with_q1();
  output_of({"cat", at("Smith/Tax/Q1.pdf")});
  testing::StalledRoute opening;
  const auto reached = hold_first_save_of_d1(opening);
  std::vector<std::unique_ptr<tq::testing::RunningChild>> saves;
  for (const auto& c : cases) {
    saves.push_back(std::make_unique<tq::testing::RunningChild>(tq::testing::ChildProgram{
        .program = "sh",
        .arguments = {"-c", "printf %s \"$2\" > \"$1\"", "sh", at("Smith/Tax/" + c.name), c.closed},
        .error_file = scratch_.file("save-err-" + c.name)}));
  }
  ASSERT_TRUE(eventually([&] { return reached->load(); })) << "the save of Q1.pdf is on its way";
  ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("\"closed\":true"), "closed new") == 1; }))
      << "the new file's close is recorded";

  std::vector<HeldOpen> writers;
  for (const auto& c : cases) writers.push_back(hold_open("Smith/Tax/" + c.name, c.written_after));
  opening.release();
  for (auto& save : saves) {
    const auto closed = save->wait();
    EXPECT_TRUE(closed.succeeded()) << closed.err;
  }
  host_->unmount();
  for (auto& writer : writers) let_go(writer);
  firm_.refuse_when({});
  remount();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.on_its_way);
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, c.closed); }, landing)) << "what the close reported";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), c.closed);
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"New.pdf", "Q1.pdf"}));
  EXPECT_EQ(kept_with("\"closed\":false"), (std::vector<std::string>{"half edit", "half new"}))
      << "what no close reported is kept, not sent";
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder and two documents";
}

TEST_F(MountPendingTest, BytesNeverClosedAreListedUntilALaterSaveOfTheirNameLandsOrTheFileIsRemoved) {
  struct Case {
    std::string name;
    std::string never_closed;
    // What the mount shows under the name after a remount: the bytes no close reported, or the
    // document's last closed version.
    std::string shown;
    // What the user does next, run by sh in Smith/Tax, and what the service then holds there.
    std::string then;
    std::optional<std::string> on_the_service;
  };
  const std::vector<Case> cases{
      {"New.txt", "half new", "half new", "printf saved > New.txt", "saved"},
      {"Gone.txt", "half gone", "half gone", "rm Gone.txt", std::nullopt},
      {"Q1.pdf", "half edit", "abc", "printf saved > Q1.pdf", "saved"},
      {"Q2.pdf", "half other", "xyz", "rm Q2.pdf", std::nullopt},
  };
  smith_with_tax_folder();
  add_document("d1", "smith", "Q1.pdf", "abc", "f1");
  add_document("d2", "smith", "Q2.pdf", "xyz", "f1");
  mount();
  for (const auto& name : {"Q1.pdf", "Q2.pdf"}) output_of({"cat", at(std::string("Smith/Tax/") + name)});
  std::vector<HeldOpen> writers;
  for (const auto& c : cases) writers.push_back(hold_open("Smith/Tax/" + c.name, c.never_closed));
  host_->unmount();
  for (auto& writer : writers) let_go(writer);
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Gone.txt", "New.txt", "Q1.pdf", "Q2.pdf"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), c.shown) << "listed at its place";
  }
  remount();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);

    output_of({"sh", "-c", "cd \"$1\" && " + c.then, "sh", at("Smith/Tax")});

    if (c.on_the_service) {
      EXPECT_TRUE(eventually([&] { return on_the_service(c.name, *c.on_the_service); }, landing));
    } else {
      EXPECT_TRUE(eventually([&] { return !item_named("smith", c.name); }, landing));
    }
  }
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing)) << "no record outlives its name's next save";
  const auto log = remount_logging();
  EXPECT_EQ(log.find("not closed"), std::string::npos) << log;
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"New.txt", "Q1.pdf"}));
}

}  // namespace
}  // namespace zarvel::drive
