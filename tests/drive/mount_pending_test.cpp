// Files written in the mounted Drive that the service has not taken: they stay listed and
// readable, outlive an unmount and the next mount, and reach the service once it takes them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountPendingTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1).
  void ready() {
    drive_->serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    drive_->add_client({.id = "smith", .name = "Smith"});
    drive_->add_item(folder("f1", "smith", "Tax"));
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    mount();
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // New documents and new versions are refused with `status` until `service_is_back`.
  void uploads_refused(int status) {
    for (const auto& path : upload_routes) firm_.always("POST", path, tq::testing::Reply::json(status, "{}"));
  }
  void service_is_back() {
    for (const auto& path : upload_routes) firm_.unscript("POST", path);
  }

  // Whether the service holds `bytes` as the document of Smith named `name`.
  bool on_the_service(const std::string& name, const std::string& bytes) const {
    const auto item = item_named("smith", name);
    return item && item->sha256 == tq::base::sha256_hex(bytes);
  }

  // The records of files kept in the replica for sending.
  std::size_t kept_records() const {
    std::size_t records = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(replica() / "pending", error)) {
      records += entry.path().extension() == ".item" ? 1 : 0;
    }
    return records;
  }

  // Sends are tried again after waits that double, so the next may be some seconds away.
  static constexpr std::chrono::seconds landing{30};
  const std::vector<std::string> upload_routes{"/v1/documents/uploads", "/v1/documents/d1/content-versions"};
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
};

TEST_F(MountPendingTest, WhatTheServiceDidNotTakeStaysListedAndLandsOnceItIsBack) {
  ready();
  uploads_refused(503);

  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W3.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");
  output_of({"mv", at("Smith/Tax/W3.pdf"), at("Smith/Tax/W4.pdf")});
  EXPECT_EQ(kept_records(), 2u);

  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("W4.pdf", "xyz") && on_the_service("Q1.pdf", "edited"); },
                         landing));
  EXPECT_FALSE(item_named("smith", "W3.pdf"));
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W4.pdf"}));
}

TEST_F(MountPendingTest, PendingFilesOutliveAnUnmountAndLandAfterTheNextMount) {
  ready();
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());

  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W3.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");

  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("W3.pdf", "xyz") && on_the_service("Q1.pdf", "edited"); },
                         landing));
  EXPECT_EQ(documents_.receipts().size(), 2u) << "each sent once";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
  remount();
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");
}

TEST_F(MountPendingTest, AFileTheServiceRefusesForGoodIsKept) {
  ready();
  uploads_refused(422);

  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  remount();
  service_is_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_FALSE(item_named("smith", "W3.pdf")) << "not sent again";
  ASSERT_EQ(kept_records(), 1u);
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(replica() / "pending")) {
    if (entry.path().extension() != ".item") kept = tq::testing::read_file(entry.path());
  }
  EXPECT_EQ(kept, "xyz");
}

TEST_F(MountPendingTest, UnmountingWaitsForASendInFlightAndKeepsAFileStillOpen) {
  ready();
  std::promise<void> arrived;
  std::atomic<bool> held{false};
  documents_.on_file_bytes([&](std::string_view upload, std::uint64_t) {
    if (documents_.session(upload)->file_name != "Sent.pdf" || held.exchange(true)) return;
    arrived.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  tq::testing::RunningChild writer({.program = "sh",
                                    .arguments = {"-c", "exec 3>\"$1\" && printf partial >&3 && echo open && sleep 2",
                                                  "sh", at("Smith/Tax/Open.txt")},
                                    .output_file = scratch_.file("writer-out"),
                                    .error_file = scratch_.file("writer-err")});
  ASSERT_TRUE(eventually([&] { return tq::testing::read_file(scratch_.file("writer-out")) == "open\n"; }));
  tq::testing::RunningChild copy({.program = "cp",
                                  .arguments = {outside_file("Sent.pdf", "sent"), at("Smith/Tax/Sent.pdf")},
                                  .error_file = scratch_.file("copy-err")});
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  host_->unmount();

  documents_.on_file_bytes({});
  EXPECT_TRUE(on_the_service("Sent.pdf", "sent")) << "the send in flight ended first";
  const auto copied = copy.wait();
  EXPECT_TRUE(copied.succeeded()) << copied.err;
  writer.wait();
  remount();
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Open.txt")}), "partial");
  EXPECT_TRUE(eventually([&] { return on_the_service("Open.txt", "partial"); }, landing));
}

}  // namespace
}  // namespace zarvel::drive
