// The session operations the host drives: sign-in state and sign-in, device registration,
// the signed-in staff member and the firm's staff, the hub hand-off link, session activity and
// sign-out.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "ffi_error_from.hpp"
#include "tq/core.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/session.hpp"
#include "synchronous_call.hpp"

namespace tq {

namespace {

// Bridges sign-in, device registration, staff lookups and sign-out between the host and the core.
// Operations that return futures go through exported_call with a converter where the types differ,
// while auth_state, device_info and sign_out answer directly. A device's registration is reported
// in two forms: sign_in returns one of three outcome types, whereas enroll, retry_enroll and
// device_info return DeviceInfoResult with an optional refusal reason.
DeviceInfoResult device_info_result(drived::DeviceInfo info) {
  std::optional<std::string> reason;
  // Without a refusal the reason stays an empty optional, which the host can tell apart from a
  // refusal whose text is empty.
  if (info.last_refusal) reason = info.last_refusal->reason();
  return DeviceInfoResult{std::move(info.device_id), info.enrolled, std::move(reason)};
}

EnrolmentOutcome enrolment_outcome(drived::Enrolment enrolment) {
  using drived::Enrolment;
  // The lambda names its return type because std::visit needs the same type from every
  // alternative, and the branches build three different ones.
  return std::visit(
      [](auto&& outcome) -> EnrolmentOutcome {
        using Case = std::decay_t<decltype(outcome)>;
        // decltype(outcome) is a reference type here, so std::decay_t has to strip it; otherwise
        // neither comparison would ever match.
        if constexpr (std::is_same_v<Case, Enrolment::Registered>) {
          return EnrolmentRegistered{};
        } else if constexpr (std::is_same_v<Case, Enrolment::Refused>) {
          return EnrolmentRefused{outcome.status, std::move(outcome.code), std::move(outcome.message)};
        } else {
          // Takes every alternative not named above, so a new one in the core would be reported as
          // failed if it has a message, and would not compile if it has none.
          return EnrolmentFailed{std::move(outcome.message)};
        }
      },
      std::move(enrolment.outcome));
}

SignInResult sign_in_result(drived::SignIn signed_in) {
  auto& state = signed_in.state;
  // The literal true holds because a SignIn value exists only once sign-in has succeeded.
  // Registration can still have been refused or failed, which the last field tells.
  return SignInResult{true, std::move(state.staff_name), std::move(state.email),
                      enrolment_outcome(std::move(signed_in.enrolment))};
}

StaffMemberResult staff_member_result(api::StaffMember member) {
  return StaffMemberResult{std::move(member.id), std::move(member.display_name)};
}

std::vector<StaffMemberResult> staff_member_results(std::vector<api::StaffMember> members) {
  return detail::each_converted<StaffMemberResult>(std::move(members), &staff_member_result);
}

}  // namespace

AuthStateResult TqCore::auth_state() const {
  return detail::value_or_default([&] {
    auto state = core_->session().auth_state();
    // The flag comes from the core here, unlike in sign_in_result, where it is fixed.
    return AuthStateResult{state.signed_in, std::move(state.staff_name), std::move(state.email)};
  });
}

DeviceInfoResult TqCore::device_info() const {
  return detail::value_or_default([&] { return device_info_result(core_->session().device_info()); });
}

std::future<Result<SignInResult>> TqCore::sign_in() {
  return detail::exported_call(shared_from_this(), detail::converted(core_->session().sign_in(), &sign_in_result));
}

std::future<Result<DeviceInfoResult>> TqCore::enroll() {
  // A refusal recorded in the device info arrives inside a successful result, as its reason, so
  // the host must check that field as well as the error.
  return detail::exported_call(shared_from_this(), detail::converted(core_->session().enroll(), &device_info_result));
}

std::future<Result<DeviceInfoResult>> TqCore::retry_enroll() {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->session().retry_enroll(), &device_info_result));
}

std::future<Result<StaffMemberResult>> TqCore::me() {
  return detail::exported_call(shared_from_this(), detail::converted(core_->session().me(), &staff_member_result));
}

std::future<Result<std::vector<StaffMemberResult>>> TqCore::staff_directory() {
  // The staff list comes from the core's conversations, not its session, though it shares
  // staff_member_result with me().
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->conversations().staff_directory(), &staff_member_results));
}

std::future<Result<std::string>> TqCore::hub_handoff_url(std::string next_path) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->session().hub_handoff_url(std::move(next_path))));
}

std::future<Result<void>> TqCore::session_activity() {
  return detail::exported_call(shared_from_this(), detail::converted(core_->session().session_activity()));
}

Result<void> TqCore::sign_out() {
  // Runs without a future, so the caller waits for the core's sign_out. The explicit return type
  // is needed because an empty brace return cannot be deduced.
  return detail::result_or_fault([&]() -> Result<void> {
    auto signed_out = core_->session().sign_out();
    if (!signed_out) return std::unexpected(ffi_error_from(std::move(signed_out.error())));
    return {};
  });
}

}  // namespace tq
