// A creation offered again once the first offer made its document: the host that offered it
// stopped waiting (it unmounted while the bytes went) and offers it again from its record. The
// offer is the document made, with the bytes the user has now; a document changed since, by
// anyone, or moved or removed, is not taken for it, and the offer makes its own. A removal the
// service refused leaves the document as made: it is still the offer's.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "core_drive_fixture.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/write_back.hpp"

namespace tq::drived::testing {
namespace {

using Item = std::expected<reconcile::FileItem, api::ApiError>;

enum class Meanwhile { nothing, a_colleague_saved, a_colleague_removed, removed_here, removal_refused, renamed_here };

struct OfferedAgain {
  const char* name;
  Meanwhile meanwhile;
  const char* bytes_offered_again;
  bool is_the_first_document;
};
void PrintTo(const OfferedAgain& offer, std::ostream* out) { *out << offer.name; }

class CoreCreateOfferedAgainTest : public CoreDriveFixture, public ::testing::WithParamInterface<OfferedAgain> {
 protected:
  void happen(Core& core, Meanwhile meanwhile, const std::string& id) {
    switch (meanwhile) {
      case Meanwhile::nothing: return;
      case Meanwhile::a_colleague_saved:
        drive_.replace_content(id, 9, std::string(64, 'c'));
        ASSERT_TRUE(run_on_runtime(core.drive_sync().sync_down()));
        return;
      case Meanwhile::a_colleague_removed:
        drive_.trash_item(id);
        ASSERT_TRUE(run_on_runtime(core.drive_sync().sync_down()));
        return;
      case Meanwhile::removed_here: ASSERT_TRUE(run_on_runtime(core.write_back().remove(id))); return;
      case Meanwhile::removal_refused:
        firm_.refuse_when([](const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
          if (request.method != "DELETE") return std::nullopt;
          return tq::testing::Reply::json(503, R"({"code":"unavailable"})");
        });
        ASSERT_FALSE(run_on_runtime(core.write_back().remove(id)));
        firm_.refuse_when({});
        return;
      case Meanwhile::renamed_here: ASSERT_TRUE(run_on_runtime(core.write_back().rename(id, "Draft old.pdf"))); return;
    }
  }

  long drafts() const {
    return std::ranges::count_if(drive_.items_of("smith"),
                                 [](const auto& item) { return item.name.starts_with("Draft"); });
  }
};

TEST_P(CoreCreateOfferedAgainTest, IsTheDocumentItMadeWhileThatStandsAsMade) {
  const auto& offer = GetParam();
  auto core = seeded_core();
  Item first = run_on_runtime(core->write_back().create_file("f1", "Draft.pdf", source("first.pdf", "first")));
  ASSERT_TRUE(first) << first.error().to_string();
  happen(*core, offer.meanwhile, first->id);
  const auto drafts_before = drafts();

  Item again = run_on_runtime(
      core->write_back().create_file("f1", "Draft.pdf", source("again.pdf", offer.bytes_offered_again)));

  ASSERT_TRUE(again) << again.error().to_string();
  const auto sent = documents_.receipts();
  EXPECT_EQ(sent.back().sha256, base::sha256_hex(std::string_view(offer.bytes_offered_again)))
      << "the bytes the user has now are on the service";
  if (offer.is_the_first_document) {
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(drafts(), drafts_before) << "a second document";
    EXPECT_EQ(again->name, "Draft.pdf");
    EXPECT_EQ(sent.size(), offer.bytes_offered_again == std::string_view("first") ? 1u : 2u)
        << "bytes the service holds already went again, or new ones did not go";
  } else {
    EXPECT_NE(again->id, first->id);
    EXPECT_EQ(drafts(), drafts_before + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachOffer, CoreCreateOfferedAgainTest,
    ::testing::Values(OfferedAgain{"TheSameBytes", Meanwhile::nothing, "first", true},
                      OfferedAgain{"BytesWrittenSince", Meanwhile::nothing, "written since", true},
                      OfferedAgain{"AfterAColleaguesVersion", Meanwhile::a_colleague_saved, "first", false},
                      OfferedAgain{"AfterAColleagueRemovedIt", Meanwhile::a_colleague_removed, "first", false},
                      OfferedAgain{"AfterItsRemovalHere", Meanwhile::removed_here, "first", false},
                      OfferedAgain{"AfterItsRemovalWasRefused", Meanwhile::removal_refused, "written since", true},
                      OfferedAgain{"AfterItsRenameHere", Meanwhile::renamed_here, "first", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::drived::testing
