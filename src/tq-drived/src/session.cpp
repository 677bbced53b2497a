// The session operations the host drives: sign-in state, sign-in, who is signed in, the hub
// hand-off link and the session activity report.

#include <type_traits>

#include "tq/api/desktop_client.hpp"
#include "tq/base/json_record.hpp"
#include "tq/drived/core.hpp"

namespace tq::drived {

namespace http = base::http;

namespace {

// The reply of GET "/me".
struct Me {
  std::string id;
  std::string display_name;
};

// Both fields are required, so a reply lacking either is an error and not a half-filled record.
auto json_fields(std::type_identity<Me>) {
  return base::JsonFields<Me>().required("id", &Me::id).required("displayName", &Me::display_name);
}

constexpr std::string_view kDoesNotRegister = "This process does not register devices.";

}  // namespace

api::AuthState Core::auth_state() const { return auth_->auth_state(); }

// A failed sign-in returns before the session count or the enrolment state is touched. Once signed
// in, a failed enrolment does not fail the call: it travels inside the SignIn value beside the
// state.
Task<std::expected<SignIn, api::ApiError>> Core::sign_in() {
  auto signed_in = co_await auth_->sign_in();
  auto state = co_await guard(std::move(signed_in));
  if (!state) co_return std::unexpected(std::move(state.error()));
  session_generation_.fetch_add(1);
  // Done before either branch below, so that neither starts from the enrolment state of the
  // previous session.
  reset_enrol_state();
  if (!may_enrol()) {
    // A process that may not register relies on the id another process left on disk. Finding one
    // counts as registered; finding none gives Failed with the fixed text.
    const bool adopted = adopt_device_id_from_disk();
    co_return SignIn{std::move(*state), adopted ? Enrolment{Enrolment::Registered{}}
                                                : Enrolment{Enrolment::Failed{std::string(kDoesNotRegister)}}};
  }
  auto registered = co_await enroll();
  // The enrolment error is turned into an outcome here, since the caller must still learn that the
  // sign-in itself succeeded.
  co_return SignIn{std::move(*state),
                   registered ? Enrolment{Enrolment::Registered{}} : classify_enrol_error(registered.error())};
}

Task<std::expected<std::pair<std::string, std::string>, api::ApiError>> Core::me() {
  // The factory owns a copy of the transport, which shares its token with the original, so
  // building a request does not depend on this object.
  const api::Transport::RequestFactory request = [transport = transport_] {
    return transport.request(http::Method::get, "/me");
  };
  auto sent = co_await transport_.send_json<Me>(request);
  // The outcome passes through the guard before it is looked at, so that the guard sees failures
  // too and the caller gets the error it answers.
  auto me = co_await guard(std::move(sent));
  if (!me) co_return std::unexpected(std::move(me.error()));
  co_return std::pair{std::move(me->id), std::move(me->display_name)};
}

Task<std::expected<std::string, api::ApiError>> Core::hub_handoff_url(std::string next_path) {
  auto sent = co_await api::DesktopClient(transport_).hub_handoff(std::move(next_path));
  auto handoff = co_await guard(std::move(sent));
  if (!handoff) co_return std::unexpected(std::move(handoff.error()));
  co_return std::move(handoff->url);
}

Task<std::expected<void, api::ApiError>> Core::session_activity() {
  const api::Transport& transport = api_->transport();
  const api::Transport::RequestFactory request = [transport] {
    return transport.request(http::Method::post, "/auth/me/session-activity");
  };
  // Limited to one attempt, unlike the request for "/me" above, which leaves the number of
  // attempts to the transport.
  auto sent = co_await transport.send_with(request, api::Transport::Attempts::once);
  // Only success or failure goes on to the guard; whatever the reply held is dropped.
  std::expected<void, api::ApiError> result;
  if (!sent) result = std::unexpected(std::move(sent.error()));
  co_return co_await guard(std::move(result));
}

}  // namespace tq::drived
