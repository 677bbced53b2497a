// The session operations the host drives: sign-in state and sign-in, device registration,
// the signed-in staff member, the hub hand-off link, session activity and sign-out.

#include "exported_call.hpp"
#include "ffi_error_from.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

using CoreRef = std::shared_ptr<drived::Core>;

DeviceInfoResult device_info_result(drived::DeviceInfo info) {
  std::optional<std::string> reason;
  if (info.last_refusal) reason = info.last_refusal->reason();
  return DeviceInfoResult{std::move(info.device_id), info.enrolled, std::move(reason)};
}

EnrolmentOutcome enrolment_outcome(drived::Enrolment enrolment) {
  using drived::Enrolment;
  return std::visit(
      [](auto&& outcome) -> EnrolmentOutcome {
        using Case = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Case, Enrolment::Registered>) {
          return EnrolmentRegistered{};
        } else if constexpr (std::is_same_v<Case, Enrolment::Refused>) {
          return EnrolmentRefused{outcome.status, std::move(outcome.code), std::move(outcome.message)};
        } else {
          return EnrolmentFailed{std::move(outcome.message)};
        }
      },
      std::move(enrolment.outcome));
}

template <class T, class To>
Result<To> converted(std::expected<T, api::ApiError> result, To (*convert)(T)) {
  if (!result) return std::unexpected(ffi_error_from(std::move(result.error())));
  return convert(std::move(*result));
}

Task<Result<DeviceInfoResult>> enroll_body(CoreRef core) {
  auto info = co_await core->enroll();
  co_return converted(std::move(info), &device_info_result);
}

Task<Result<DeviceInfoResult>> retry_enroll_body(CoreRef core) {
  auto info = core->device_info();
  if (info.enrolled) co_return device_info_result(std::move(info));
  if (core->may_enrol()) co_return co_await enroll_body(std::move(core));
  if (!core->adopt_device_id_from_disk()) co_return std::unexpected(FfiError::not_registered(std::nullopt));
  co_return device_info_result(core->device_info());
}

Task<Result<StaffMemberResult>> me_body(CoreRef core) {
  auto me = co_await core->me();
  if (!me) co_return std::unexpected(ffi_error_from(std::move(me.error())));
  co_return StaffMemberResult{std::move(me->first), std::move(me->second)};
}

Task<Result<std::string>> hub_handoff_body(CoreRef core, std::string next_path) {
  auto url = co_await core->hub_handoff_url(std::move(next_path));
  if (!url) co_return std::unexpected(ffi_error_from(std::move(url.error())));
  co_return std::move(*url);
}

Task<Result<void>> session_activity_body(CoreRef core) {
  auto reported = co_await core->session_activity();
  if (!reported) co_return std::unexpected(ffi_error_from(std::move(reported.error())));
  co_return Result<void>{};
}

}  // namespace

AuthStateResult TqCore::auth_state() const {
  auto state = core_->auth_state();
  return AuthStateResult{state.signed_in, std::move(state.staff_name), std::move(state.email)};
}

DeviceInfoResult TqCore::device_info() const { return device_info_result(core_->device_info()); }

std::future<Result<SignInResult>> TqCore::sign_in() {
  auto body = [](std::shared_ptr<TqCore> self) -> Task<Result<SignInResult>> {
    auto signed_in = co_await self->core_->sign_in();
    if (!signed_in) co_return std::unexpected(ffi_error_from(std::move(signed_in.error())));
    self->maybe_start_events();
    auto& state = signed_in->state;
    co_return SignInResult{true, std::move(state.staff_name), std::move(state.email),
                           enrolment_outcome(std::move(signed_in->enrolment))};
  };
  auto self = shared_from_this();
  return detail::exported_call(self, body(self));
}

std::future<Result<DeviceInfoResult>> TqCore::enroll() {
  return detail::exported_call(shared_from_this(), enroll_body(core_));
}

std::future<Result<DeviceInfoResult>> TqCore::retry_enroll() {
  return detail::exported_call(shared_from_this(), retry_enroll_body(core_));
}

std::future<Result<StaffMemberResult>> TqCore::me() { return detail::exported_call(shared_from_this(), me_body(core_)); }

std::future<Result<std::string>> TqCore::hub_handoff_url(std::string next_path) {
  return detail::exported_call(shared_from_this(), hub_handoff_body(core_, std::move(next_path)));
}

std::future<Result<void>> TqCore::session_activity() {
  return detail::exported_call(shared_from_this(), session_activity_body(core_));
}

Result<void> TqCore::sign_out() {
  stop_events();
  auto signed_out = core_->sign_out();
  if (!signed_out) return std::unexpected(ffi_error_from(std::move(signed_out.error())));
  return {};
}

}  // namespace tq
