// The answer to a write-back lands while the feed page that echoes the same edit, together with
// a colleague's change of the same document, is applied. The anchor is past both entries once
// the page is in, so nothing corrects the row later: every round must end as the service has
// the document, whichever of the page and the answer the store took first.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "core_drive_fixture.hpp"
#include "tq/drived/write_back.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::drived::testing {
namespace {

using tq::testing::RecordedRequest;
using tq::testing::Reply;

enum class Edit { rename, move, save };
enum class Colleague { renames, moves, saves_a_version };

struct Interleaving {
  const char* name;
  Edit edit;
  Colleague colleague;
  bool colleague_first;  // on the service, before the user's edit; else after it
};
void PrintTo(const Interleaving& interleaving, std::ostream* out) { *out << interleaving.name; }

constexpr int kRounds = 150;

// The answer to the user's edit, held once the service has made the edit until the test lets
// it go.
struct HeldAnswer {
  std::promise<void> made;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  void hold() {
    made.set_value();
    released.wait();
  }
};

class CoreWriteBackInterleavingTest : public CoreDriveFixture, public ::testing::WithParamInterface<Interleaving> {
 protected:
  void SetUp() override {
    CoreDriveFixture::SetUp();
    drive_.add_item(fake_folder("f3", "smith", "Archive"));
  }

  // Neither a held answer nor a held hook may outlive the test.
  void TearDown() override {
    if (held_ && !released_) held_->release.set_value();
    CoreDriveFixture::TearDown();
  }

  // The folder the document is not in.
  std::string other_folder() const { return drive_.item("d1")->parent_id == "f1" ? "f3" : "f1"; }

  void colleague_changes(Colleague colleague, int round) {
    switch (colleague) {
      case Colleague::renames: drive_.rename_item("d1", "colleague " + std::to_string(round) + ".pdf"); break;
      case Colleague::moves: drive_.move_item("d1", other_folder()); break;
      case Colleague::saves_a_version:
        drive_.replace_content("d1", 100 + round, std::string(64, "0123456789abcdef"[round % 16]));
        break;
    }
  }

  // Serves the user's edit of the document: the service makes it, the colleague's change
  // follows unless it came first, and the answer waits for the test.
  void hold_answers(Edit edit, const std::function<void()>& then) {
    const auto answer = [this, then](std::string body, const std::function<void()>& make) {
      return [this, then, body, make](const RecordedRequest&) {
        make();
        then();
        held_->hold();
        return Reply::json(200, body);
      };
    };
    switch (edit) {
      case Edit::rename:
        firm_.handle("PATCH", "/v1/documents/d1",
                     answer(R"({"id":"d1"})", [this] { drive_.rename_item("d1", renamed_to_); }));
        break;
      case Edit::move:
        firm_.handle("POST", "/v1/documents/d1/move",
                     answer(R"({"id":"d1"})", [this] { drive_.move_item("d1", moved_to_); }));
        break;
      case Edit::save:
        drive_.serve_uploads_of(documents_, [this, then](const auto&) {
          then();
          held_->hold();
        });
        break;
    }
  }

  std::future<std::expected<reconcile::FileItem, api::ApiError>> start(Core& core, Edit edit, int round) {
    switch (edit) {
      case Edit::rename:
        renamed_to_ = "mine " + std::to_string(round) + ".pdf";
        return base::spawn_future(core.write_back().rename("d1", renamed_to_));
      case Edit::move:
        moved_to_ = other_folder();
        return base::spawn_future(core.write_back().move("d1", moved_to_));
      case Edit::save: {
        auto bytes = source("mine.pdf", "saved in round " + std::to_string(round));
        return base::spawn_future(core.write_back().replace_contents("d1", std::move(bytes), std::nullopt));
      }
    }
    throw std::logic_error("unknown edit");
  }

  // The document as the service has it, as Finder would be shown it.
  std::tuple<std::string, std::string, std::int64_t, std::string> on_service() const {
    const auto item = drive_.item("d1").value();
    const auto tag = "\"" + std::to_string(item.content_rev) + "-" + item.sha256.value_or("").substr(0, 8) + "\"";
    return {item.name, item.parent_id.value_or(""), item.size.value_or(0), tag};
  }
  static std::tuple<std::string, std::string, std::int64_t, std::string> stored_here(Core& core) {
    const auto item = stored(core, "d1").value();
    return {item.name, item.parent_id, item.size, item.content_version};
  }

  std::unique_ptr<HeldAnswer> held_;
  bool released_ = true;
  std::string renamed_to_;
  std::string moved_to_;
  int round_ = 0;
};

TEST_P(CoreWriteBackInterleavingTest, EveryRoundEndsAsTheServiceHasTheDocument) {
  const auto& c = GetParam();
  auto core = seeded_core();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 3000);
  hold_answers(c.edit, [&] {
    if (!c.colleague_first) colleague_changes(c.colleague, round_);
  });

  for (round_ = 0; round_ < kRounds; ++round_) {
    SCOPED_TRACE("round " + std::to_string(round_));
    // The breaker counts moves per minute of the clock.
    clock_->advance(std::chrono::minutes(1));
    held_ = std::make_unique<HeldAnswer>();
    released_ = false;
    if (c.colleague_first) colleague_changes(c.colleague, round_);
    auto edited = start(*core, c.edit, round_);
    ASSERT_EQ(held_->made.get_future().wait_for(30s), std::future_status::ready);

    auto pass = base::spawn_future(core->drive_sync().sync_down());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    released_ = true;
    held_->release.set_value();

    auto answered = edited.get();
    auto pulled = pass.get();
    ASSERT_TRUE(answered) << answered.error().to_string();
    ASSERT_TRUE(pulled) << pulled.error().to_string();
    ASSERT_EQ(core->drive_sync().current_sync_anchor(), drive_.latest_anchor()) << "the page holds both entries";
    ASSERT_EQ(stored_here(*core), on_service());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachEditAndChange, CoreWriteBackInterleavingTest,
    ::testing::Values(Interleaving{"RenameAfterAColleaguesMove", Edit::rename, Colleague::moves, true},
                      Interleaving{"RenameBeforeAColleaguesMove", Edit::rename, Colleague::moves, false},
                      Interleaving{"RenameBeforeAColleaguesRename", Edit::rename, Colleague::renames, false},
                      Interleaving{"MoveBeforeAColleaguesMove", Edit::move, Colleague::moves, false},
                      Interleaving{"RenameAfterAColleaguesVersion", Edit::rename, Colleague::saves_a_version, true},
                      Interleaving{"MoveBeforeAColleaguesRename", Edit::move, Colleague::renames, false},
                      Interleaving{"MoveAfterAColleaguesVersion", Edit::move, Colleague::saves_a_version, true},
                      Interleaving{"SaveBeforeAColleaguesRename", Edit::save, Colleague::renames, false},
                      Interleaving{"SaveAfterAColleaguesMove", Edit::save, Colleague::moves, true},
                      Interleaving{"SaveBeforeAColleaguesVersion", Edit::save, Colleague::saves_a_version, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The page is read once the service made both the edit and the colleague's change but before
// the edit is answered, and applied after the answer was recorded: the edit's echo in it ends
// what the answer holds over an older page, so that a colleague's later change stands, even of
// the same name or folder.
class CoreWriteBackReadBeforeAnswerTest : public CoreWriteBackInterleavingTest {};

TEST_P(CoreWriteBackReadBeforeAnswerTest, AColleaguesLaterChangeInAPageReadBeforeTheAnswerStands) {
  const auto& c = GetParam();
  auto core = seeded_core();
  hold_answers(c.edit, [&] {
    if (!c.colleague_first) colleague_changes(c.colleague, round_);
  });
  held_ = std::make_unique<HeldAnswer>();
  released_ = false;
  if (c.colleague_first) colleague_changes(c.colleague, round_);
  auto edited = start(*core, c.edit, round_);
  ASSERT_EQ(held_->made.get_future().wait_for(30s), std::future_status::ready);
  drive_.hold_feed_answers(true);
  auto pass = base::spawn_future(core->drive_sync().sync_down());
  ASSERT_TRUE(tq::testing::wait_until([&] { return drive_.held_feed_answers() == 1; }, 30s));

  released_ = true;
  held_->release.set_value();
  auto answered = edited.get();
  drive_.hold_feed_answers(false);
  auto pulled = pass.get();

  ASSERT_TRUE(answered) << answered.error().to_string();
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(stored_here(*core), on_service());
}

INSTANTIATE_TEST_SUITE_P(
    EachEditAndChange, CoreWriteBackReadBeforeAnswerTest,
    ::testing::Values(Interleaving{"RenameBeforeAColleaguesRename", Edit::rename, Colleague::renames, false},
                      Interleaving{"MoveBeforeAColleaguesMove", Edit::move, Colleague::moves, false},
                      Interleaving{"MoveBeforeAColleaguesRename", Edit::move, Colleague::renames, false},
                      Interleaving{"RenameAfterAColleaguesMove", Edit::rename, Colleague::moves, true},
                      Interleaving{"SaveBeforeAColleaguesVersion", Edit::save, Colleague::saves_a_version, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass applies the page holding the edit's echo and a colleague's later change of the same
// name or folder before the edit is answered. The anchor is then past both, so the answer must
// leave the row as the feed left it: recording the edit over it would put back the older state.
class CoreWriteBackEchoBeforeAnswerTest : public CoreWriteBackInterleavingTest {};

TEST_P(CoreWriteBackEchoBeforeAnswerTest, TheAnswerLeavesAColleaguesLaterChangeTheFeedAlreadyBrought) {
  const auto& c = GetParam();
  auto core = seeded_core();
  hold_answers(c.edit, [&] { colleague_changes(c.colleague, round_); });
  held_ = std::make_unique<HeldAnswer>();
  released_ = false;
  auto edited = start(*core, c.edit, round_);
  ASSERT_EQ(held_->made.get_future().wait_for(30s), std::future_status::ready);
  auto pulled = base::spawn_future(core->drive_sync().sync_down()).get();
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  ASSERT_EQ(core->drive_sync().current_sync_anchor(), drive_.latest_anchor()) << "the page holds both entries";

  released_ = true;
  held_->release.set_value();
  auto answered = edited.get();

  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(stored_here(*core), on_service());
  const auto [name, parent, size, tag] = on_service();
  EXPECT_EQ(std::tie(answered->name, answered->parent_id), std::tie(name, parent)) << "Finder is answered the item as it stands";
}

INSTANTIATE_TEST_SUITE_P(
    EachEditAndChange, CoreWriteBackEchoBeforeAnswerTest,
    ::testing::Values(Interleaving{"RenameBeforeAColleaguesRename", Edit::rename, Colleague::renames, false},
                      Interleaving{"MoveBeforeAColleaguesMove", Edit::move, Colleague::moves, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::drived::testing
