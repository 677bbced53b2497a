// The exported time-entry operations against the fake firm's time tracking: manual entries,
// the finish form's patch and job links.

#include <gtest/gtest.h>

#include <tq/ffi.hpp>

#include "tq/testing/fake_timers.hpp"
#include "tq_core_service_fixture.hpp"

namespace {

using tq::FfiError;
using tq::ManualEntryInput;
using tq::TimeEntryPatchInput;
using tq::TimerEntryResult;
using tq::testing::FakeTimeEntry;
using tq::testing::Reply;

// Manual entries, patches and job links are sent through the core to a fake time-tracking service,
// and the tests compare the exact JSON that goes out as well as what comes back. The bodies are
// compared as text, so the alphabetical order of the keys is part of what is checked. Each test
// starts with one open entry in the fake, and changes made by one call are still there for the
// next. The core refuses little by itself, namely an empty patch and an unusable id; other
// judgements are left to the service.
class TqCoreTimeEntriesTest : public tq::testing::TqCoreServiceFixture {
 protected:
  void SetUp() override {
    // core_ is still null until the base SetUp has run, so this call has to stay even if more
    // entries are added here.
    TqCoreServiceFixture::SetUp();
    // Account, service, description and billable are all set, so that clearing or changing any of
    // them leaves a visible difference.
    timers_.add_entry(FakeTimeEntry{.id = "te-open", .account_id = "a-1", .service_id = "s-1",
                                    .description = "Audit", .billable = true, .category = "client"});
  }

  tq::testing::FakeTimers timers_{firm_, ""};
};

TEST_F(TqCoreTimeEntriesTest, AManualEntrySendsAllSevenKeys) {
  struct Case {
    ManualEntryInput entry;
    std::string body;
  };
  // A field that is not set goes out as null, while an empty string stays an empty string: the
  // first case has "serviceId":null, the second "serviceId":"". The description is not trimmed
  // either, so "  call  " keeps its spaces.
  for (const auto& c : {
           Case{ManualEntryInput{.duration_seconds = 900, .date = "2026-03-02", .category = "admin"},
                R"({"accountId":null,"billable":false,"category":"admin","date":"2026-03-02","description":null,)"
                R"("durationSeconds":900,"serviceId":null})"},
           Case{ManualEntryInput{.account_id = "a-1", .service_id = "", .duration_seconds = 60, .date = "2026-03-02",
                                 .billable = true, .description = "", .category = "client"},
                R"({"accountId":"a-1","billable":true,"category":"client","date":"2026-03-02","description":"",)"
                R"("durationSeconds":60,"serviceId":""})"},
           Case{ManualEntryInput{.duration_seconds = 5, .date = "2026-03-02", .description = "  call  ",
                                 .category = "c"},
                R"({"accountId":null,"billable":false,"category":"c","date":"2026-03-02","description":"  call  ",)"
                R"("durationSeconds":5,"serviceId":null})"},
       }) {
    auto created = core_->time_entry_create_manual(c.entry).get();
    ASSERT_TRUE(created) << c.body << ": " << created.error().to_string();
    EXPECT_EQ(firm_.requests().back().body, c.body);
    // The id is the service's choice, so it is copied from the reply and in effect not compared.
    // The given duration comes back as the elapsed seconds: 900 in, 900 out.
    EXPECT_EQ(*created, (TimerEntryResult{.id = created->id, .elapsed_secs = c.entry.duration_seconds,
                                          .account_id = c.entry.account_id, .description = c.entry.description,
                                          .service_id = c.entry.service_id, .billable = c.entry.billable,
                                          .category = c.entry.category}));
  }
}

TEST_F(TqCoreTimeEntriesTest, TheServiceJudgesAManualEntryAndItIsSentOnce) {
  auto refused = core_->time_entry_create_manual(ManualEntryInput{.duration_seconds = 0, .date = "2026-03-02"});
  // The error text is the status followed by the reply's body as it came, not just its title.
  EXPECT_EQ(refused.get().error(),
            FfiError::rejected(R"(http 422: {"code":"invalid_duration","title":"duration must be positive"})"));
  auto bad_day = core_->time_entry_create_manual(ManualEntryInput{.duration_seconds = 1, .date = "2.3.2026"});
  EXPECT_EQ(bad_day.get().error().kind(), FfiError::Kind::Rejected);
  // Both bad entries reached the service, which shows that neither the zero duration nor the date
  // format is checked before sending.
  EXPECT_EQ(firm_.requests_for("POST", "/time-entries").size(), 2u);

  firm_.always("POST", "/time-entries", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
  auto failed = core_->time_entry_create_manual(ManualEntryInput{.duration_seconds = 1, .date = "2026-03-02"}).get();
  // The reply has no body, so nothing follows the colon and the space.
  EXPECT_EQ(failed.error(), FfiError::failed("http 503: "));
  // Two refused entries and one failed one make three. A fourth request would mean the 503 had
  // been retried, which could book the same time twice.
  EXPECT_EQ(firm_.requests_for("POST", "/time-entries").size(), 3u);
}

TEST_F(TqCoreTimeEntriesTest, APatchSendsEachFieldInItsState) {
  struct Case {
    TimeEntryPatchInput patch;
    std::string body;
  };
  // Each field has three states: left out when not set, sent when given, and null when its clear
  // flag is set. The flag wins over a value, so "kept?" with clear_description goes out as null. A
  // false billable counts as given.
  for (const auto& c : {
           Case{TimeEntryPatchInput{.clear_description = true}, R"({"description":null})"},
           Case{TimeEntryPatchInput{.description = "kept?", .clear_description = true}, R"({"description":null})"},
           Case{TimeEntryPatchInput{.billable = false}, R"({"billable":false})"},
           Case{TimeEntryPatchInput{.account_id = "a-2", .clear_service = true, .description = " New "},
                R"({"accountId":"a-2","description":" New ","serviceId":null})"},
           Case{TimeEntryPatchInput{.account_id = "", .clear_account = true, .service_id = "s-2", .billable = true},
                R"({"accountId":null,"billable":true,"serviceId":"s-2"})"},
       }) {
    ASSERT_TRUE(core_->timer_update_entry("te-open", c.patch).get()) << c.body;
    EXPECT_EQ(firm_.requests().back().body, c.body);
  }
  // The patches add up on the same entry. " New " comes from the fourth and survives the fifth,
  // which does not mention the description; the fifth clears the account and replaces the service
  // that the fourth had cleared with s-2.
  EXPECT_EQ(*timers_.entry("te-open"), (FakeTimeEntry{.id = "te-open", .account_id = std::nullopt,
                                                       .service_id = "s-2", .description = " New ",
                                                       .billable = true, .category = "client"}));
}

TEST_F(TqCoreTimeEntriesTest, APatchThatChangesNothingIsRefusedWithoutARequest) {
  EXPECT_EQ(core_->timer_update_entry("te-open", TimeEntryPatchInput{}).get().error(),
            FfiError::rejected("Nothing to change."));
  // An empty list also shows that setting up the fixture sends nothing, so tests here can count
  // requests from zero.
  EXPECT_TRUE(firm_.requests().empty());
}

TEST_F(TqCoreTimeEntriesTest, ThePatchedEntryIsReadStrictly) {
  auto patched = core_->timer_update_entry("te-open", TimeEntryPatchInput{.billable = false}).get();
  ASSERT_TRUE(patched) << patched.error().to_string();
  EXPECT_EQ(*patched, (TimerEntryResult{.id = "te-open", .account_id = "a-1", .description = "Audit",
                                        .service_id = "s-1", .billable = false, .category = "client"}));
  // The reply has an id and a state but no durationSeconds, and is refused even though its status
  // is 200. With that key added, the same shape is accepted in the path test below.
  firm_.always("PATCH", "/time-entries/te-open", Reply::json(200, R"({"id":"te-open","state":"paused"})"));
  EXPECT_EQ(core_->timer_update_entry("te-open", TimeEntryPatchInput{.billable = true}).get().error(),
            undecodable("/time-entries/te-open"));
}

TEST_F(TqCoreTimeEntriesTest, JobLinksGoOutInTheGivenOrder) {
  struct Case {
    std::vector<std::string> jobs;
    std::string body;
  };
  // The list replaces the links as a whole, so an empty one removes them. Order and repeats are
  // kept: j-2, j-1, j-2 gives three links.
  for (const auto& c : {
           Case{{}, R"({"links":[]})"},
           Case{{"j-2", "j-1", "j-2"},
                R"({"links":[{"entityId":"j-2","entityType":"job"},{"entityId":"j-1","entityType":"job"},)"
                R"({"entityId":"j-2","entityType":"job"}]})"},
       }) {
    auto linked = core_->timer_set_job_links("te-open", c.jobs).get();
    ASSERT_TRUE(linked) << c.body << ": " << linked.error().to_string();
    EXPECT_EQ(firm_.requests().back().body, c.body);
    EXPECT_EQ(timers_.entry("te-open")->job_ids, c.jobs);
  }
  // Any 2xx is success: the reply is not read.
  firm_.always("PUT", "/time-entries/te-open/links", Reply{.status = 200, .body = "not json"});
  EXPECT_TRUE(core_->timer_set_job_links("te-open", {"j-3"}).get());
  // The standing reply covers te-open alone, so this call is answered by the fake, which has no
  // such entry.
  EXPECT_EQ(core_->timer_set_job_links("te-gone", {"j-3"}).get().error().kind(), FfiError::Kind::Rejected);
}

TEST_F(TqCoreTimeEntriesTest, AnEntryIdStaysOneSegmentOfThePath) {
  struct Case {
    std::string id;
    std::string path;
  };
  // A percent sign is itself encoded, so "%2F" goes out as %252F. Otherwise it would be the same
  // path as an id holding a real slash.
  for (const auto& c : {Case{"Te-09-ab", "/time-entries/Te-09-ab"}, Case{"a/b", "/time-entries/a%2Fb"},
                        Case{"x?y=1", "/time-entries/x%3Fy%3D1"}, Case{"%2F", "/time-entries/%252F"}}) {
    // The replies are registered under the encoded path, because that is the form in which the
    // request arrives. The patch needs a readable entry in return, while for the links a 204
    // without a body is enough.
    firm_.always("PATCH", c.path, Reply::json(200, R"({"id":"i","state":"paused","durationSeconds":0})"));
    firm_.always("PUT", c.path + "/links", Reply{.status = 204});
    EXPECT_TRUE(core_->timer_update_entry(c.id, TimeEntryPatchInput{.billable = true}).get()) << c.id;
    EXPECT_EQ(firm_.requests().back().target, c.path);
    EXPECT_TRUE(core_->timer_set_job_links(c.id, {}).get()) << c.id;
    EXPECT_EQ(firm_.requests().back().target, c.path + "/links");
  }
  // "." and ".." would name another resource once the URL is normalised.
  const auto requests = firm_.requests().size();
  for (const std::string id : {"", ".", ".."}) {
    const FfiError invalid = FfiError::rejected("The time entry id is not valid.");
    EXPECT_EQ(core_->timer_update_entry(id, TimeEntryPatchInput{.billable = true}).get().error(), invalid);
    EXPECT_EQ(core_->timer_set_job_links(id, {}).get().error(), invalid);
  }
  // Six calls, two for each id, have left the count as it was: the check on the id comes before
  // any request is made.
  EXPECT_EQ(firm_.requests().size(), requests);
}

}  // namespace
