// The exported session operations against the fake firm: results and errors as the host
// sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::testing::Reply;

// Each test drives one or more session operations of the exported core against the fake firm, then
// checks the host's result together with the requests that went out or the device.json left on
// disk. The core is built inside each test rather than in a shared set-up, because the tests
// differ in whether a device is already saved when the core starts. The operations that talk to
// the firm answer through a future, so get() has to return before the recorded requests or the
// file are looked at.
class TqCoreSessionTest : public tq::testing::TqCoreFixture {
 protected:
  std::shared_ptr<tq::TqCore> make_core() {
    return tq::testing::make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
  }
  void save_device_json(const std::string& id) {
    // The id is spliced into the JSON unescaped, so it must hold no quotes or backslashes. The
    // temporary stream closes at the end of the statement, so the file is complete before a core
    // can read it.
    std::ofstream(dir_.file("device.json")) << R"({"deviceId":")" << id << R"("})";
  }
  std::size_t registrations() const { return firm_.requests_for("POST", "/desktop/devices").size(); }
};

TEST_F(TqCoreSessionTest, RetryEnrollOnARegisteredMacSendsNothing) {
  save_device_json("dev-1");
  auto core = make_core();
  // Enrolling is allowed here, so the silence checked below comes from the saved id and not from
  // missing leave.
  core->set_may_enrol(true);

  auto info = core->retry_enroll().get();

  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (tq::DeviceInfoResult{"dev-1", true, std::nullopt}));
  EXPECT_TRUE(firm_.requests().empty());
}

TEST_F(TqCoreSessionTest, RetryEnrollWithoutLeaveOrSavedIdIsNotRegisteredWithoutWords) {
  auto core = make_core();

  auto info = core->retry_enroll().get();

  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), FfiError::not_registered(std::nullopt));
  // The file appears only after the core was built and had already answered "not registered". The
  // second call therefore has to look at the disk again instead of repeating its first answer.
  save_device_json("dev-app");
  EXPECT_EQ(core->retry_enroll().get().value().device_id, "dev-app");
  EXPECT_EQ(registrations(), 0u);
}

TEST_F(TqCoreSessionTest, RetryEnrollRegistersWhereAllowedAndReportsARefusal) {
  auto core = make_core();
  core->set_may_enrol(true);
  firm_.always("POST", "/desktop/devices", Reply::json(403, R"({"title":"Device limit reached"})"));

  auto info = core->retry_enroll().get();

  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind(), FfiError::Kind::Rejected);
  // The refusal's title outlives the failed call: device_info keeps it as its third field, with no
  // id and enrolled still false.
  EXPECT_EQ(core->device_info(), (tq::DeviceInfoResult{std::nullopt, false, "Device limit reached"}));
}

// set_may_enrol is not called, unlike in the retry tests: the leave governs retry_enroll, while a
// direct enroll() goes ahead without it.
TEST_F(TqCoreSessionTest, EnrollRegistersEvenWhenThisCoreMayNot) {
  auto core = make_core();
  firm_.always("POST", "/desktop/devices", Reply::json(201, R"({"id":"dev-9"})"));

  auto info = core->enroll().get();

  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(*info, (tq::DeviceInfoResult{"dev-9", true, std::nullopt}));
}

TEST_F(TqCoreSessionTest, HubHandoffSendsThePathAndAnswersTheUrl) {
  save_device_json("dev-1");
  auto core = make_core();
  firm_.always("POST", "/desktop/hub-handoff",
               Reply::json(200, R"({"url":"https://hub.example/x?code=1","expiresInSeconds":60})"));

  auto url = core->hub_handoff_url("/assistant").get();

  ASSERT_TRUE(url) << url.error().to_string();
  EXPECT_EQ(*url, "https://hub.example/x?code=1");
  EXPECT_EQ(firm_.requests_for("POST", "/desktop/hub-handoff").at(0).body, R"({"nextPath":"/assistant"})");
}

TEST_F(TqCoreSessionTest, SessionActivityIsSentOnce) {
  save_device_json("dev-1");
  auto core = make_core();
  // A Retry-After of zero invites an immediate second try, so a client that repeated the call
  // would show up in the count below without slowing the test.
  firm_.always("POST", "/auth/me/session-activity", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});

  auto reported = core->session_activity().get();

  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().kind(), FfiError::Kind::Failed);
  EXPECT_EQ(firm_.requests_for("POST", "/auth/me/session-activity").size(), 1u);
}

TEST_F(TqCoreSessionTest, MeAnswersTheStaffMemberAndARevocationWipes) {
  save_device_json("dev-1");
  auto core = make_core();
  firm_.script("GET", "/me", Reply::json(200, R"({"id":"s-1","displayName":"Anna","extra":1})"));
  // Scripted replies are used up in order: the first me() gets the staff member, the second gets
  // this revocation.
  firm_.script("GET", "/me", Reply::json(401, R"({"code":"device_revoked"})"));

  EXPECT_EQ(core->me().get().value(), (tq::StaffMemberResult{"s-1", "Anna"}));
  auto revoked = core->me().get();

  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error(), FfiError::device_revoked());
  // The revocation has to clear both copies of the registration, the one the core holds and the
  // file. A file left behind would be picked up by the next core.
  EXPECT_FALSE(core->device_info().enrolled);
  EXPECT_FALSE(fs::exists(dir_.file("device.json")));
}

TEST_F(TqCoreSessionTest, MeAndTheStaffDirectoryShareOneReader) {
  save_device_json("dev-1");
  auto core = make_core();
  // For /me a missing name and a null name both read as an empty string, while a missing id, the
  // third reply, fails the call.
  firm_.script("GET", "/me", Reply::json(200, R"({"id":"s-1"})"));
  firm_.script("GET", "/me", Reply::json(200, R"({"id":"s-1","displayName":null})"));
  firm_.script("GET", "/me", Reply::json(200, R"({"displayName":"Anna"})"));
  // A member may also come as an array, read by position as id then name. The repeated id s-2
  // stays as two rows, and the unknown key "more" is ignored.
  firm_.script("GET", "/staff",
               Reply::json(200, R"({"staff":[{"id":"s-2","displayName":"Bo"},["s-2","Bo again"]],"more":0})"));
  firm_.script("GET", "/staff", Reply::json(200, R"({"staff":[]})"));

  EXPECT_EQ(core->me().get().value(), (tq::StaffMemberResult{"s-1", ""}));
  EXPECT_EQ(core->me().get().value(), (tq::StaffMemberResult{"s-1", ""}));
  EXPECT_EQ(core->me().get().error().kind(), FfiError::Kind::Failed);
  EXPECT_EQ(core->staff_directory().get().value(),
            (std::vector<tq::StaffMemberResult>{{"s-2", "Bo"}, {"s-2", "Bo again"}}));
  EXPECT_TRUE(core->staff_directory().get().value().empty());
  // One bad row fails the whole directory: the third case has a complete s-1 and still yields no
  // list. A null name, which /me accepts, is an error in a staff row.
  for (const std::string bad : {R"({})", R"({"staff":null})", R"({"staff":[{"id":"s-1","displayName":"A"},{"id":"s-2"}]})",
                                R"({"staff":[{"id":"s-2","displayName":null}]})"}) {
    firm_.always("GET", "/staff", Reply::json(200, bad));
    EXPECT_EQ(core->staff_directory().get().error().kind(), FfiError::Kind::Failed) << bad;
  }
}

TEST_F(TqCoreSessionTest, SignOutKeepsTheRegistration) {
  save_device_json("dev-1");
  auto core = make_core();

  ASSERT_TRUE(core->sign_out());

  EXPECT_FALSE(core->auth_state().signed_in);
  // Signing out leaves the device id in the core and in the file, in contrast to a revocation,
  // which removes both.
  EXPECT_EQ(core->device_info(), (tq::DeviceInfoResult{"dev-1", true, std::nullopt}));
  EXPECT_TRUE(fs::exists(dir_.file("device.json")));
}

}  // namespace
