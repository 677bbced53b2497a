// The session operations the host drives: sign-in state, sign-in, who is signed in, the hub
// hand-off link and the session activity report.

#include "tq/drived/session.hpp"

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "tq/drived/realtime.hpp"

namespace tq::drived {

namespace http = base::http;

namespace {

constexpr std::string_view kDoesNotRegister = "This process does not register devices.";

// The folder resolver is bound by reference, so the parts must outlive the clients built here.
ServiceClients clients_of(CoreParts& parts) {
  return ServiceClients{
      .transport = parts.transport,
      .auth = parts.auth,
      .desktop = api::DesktopClient(parts.transport),
      .documents = api::DocumentsClient(parts.api, parts.settings.quarantine_retry_delay),
      .folders = parts.folder_resolver,
      .chats = api::ChatsClient(parts.transport),
      .sms = api::SmsClient(parts.transport),
      .notifications = api::NotificationsClient(parts.transport),
      .panel = api::PanelClient(parts.api),
      .staff = api::StaffClient(parts.transport),
      .timer = api::TimerClient(parts.transport),
      .assistant = api::AssistantClient(parts.transport),
      .accounts = api::AccountsClient(parts.transport),
  };
}

}  // namespace

// The gateway keeps a reference to this session, which must therefore stay at its address. Handing
// out *this during construction works because the gateway's constructor only stores it.
Session::Session(CoreParts& parts, Realtime& realtime, std::optional<std::string> device_id)
    : parts_(parts),
      realtime_(realtime),
      gateway_(std::make_unique<GuardGateway>(*this, clients_of(parts))),
      device_id_("device lock", std::move(device_id)) {}

// Defined here, where GuardGateway is a complete type, as deleting it through gateway_ requires.
Session::~Session() = default;

GuardGateway& Session::gateway() { return *gateway_; }

api::AuthState Session::auth_state() const { return parts_.auth->auth_state(); }

Task<std::expected<SignIn, api::ApiError>> Session::sign_in() {
  const auto call = [](const ServiceClients& clients) { return clients.auth->sign_in(); };
  auto state = co_await gateway_->call(call);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Marks a new session: a registration or a credential purge begun under the previous one
  // compares this number and leaves the new session's id and tokens alone.
  session_generation_.fetch_add(1);
  // What the previous session was refused, and the wait it had built up, do not count against this
  // one.
  reset_enrol_state();
  Enrolment enrolment{Enrolment::Registered{}};
  if (!may_enrol()) {
    // Without a saved id the sign-in still succeeds, and the missing device is reported in its
    // enrolment.
    if (!adopt_device_id_from_disk()) enrolment = Enrolment{Enrolment::Failed{std::string(kDoesNotRegister)}};
  } else {
    auto registered = co_await enroll();
    // A failed registration likewise travels inside the SignIn and does not turn it into an error.
    if (!registered) enrolment = classify_enrol_error(registered.error());
  }
  realtime_.maybe_start_events();
  co_return SignIn{std::move(*state), std::move(enrolment)};
}

Task<std::expected<api::StaffMember, api::ApiError>> Session::me() {
  const auto call = [](const ServiceClients& clients) { return clients.staff.me(); };
  co_return co_await gateway_->call(call);
}

Task<std::expected<std::string, api::ApiError>> Session::hub_handoff_url(std::string next_path) {
  // The reference stays valid because next_path lives in this coroutine's frame until the call
  // below has been awaited.
  const auto call = [&next_path](const ServiceClients& clients) { return clients.desktop.hub_handoff(next_path); };
  auto handoff = co_await gateway_->call(call);
  if (!handoff) co_return std::unexpected(std::move(handoff.error()));
  co_return std::move(handoff->url);
}

Task<std::expected<void, api::ApiError>> Session::session_activity() {
  // The inner callable holds its own copy of the transport, since this lambda returns before the
  // task it started is awaited.
  const auto call = [](const ServiceClients& clients) {
    const auto& transport = clients.transport;
    return transport.send_with(
        [transport] { return transport.request(http::Method::post, "/auth/me/session-activity"); },
        api::Transport::Attempts::once);
  };
  auto sent = co_await gateway_->call(call);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::expected<void, api::ApiError>{};
}

std::expected<void, api::ApiError> Session::sign_out() {
  realtime_.stop_events();
  // Raised before the credentials go, so that a registration still in flight discards its answer.
  session_generation_.fetch_add(1);
  // On a failure the enrolment state and the local Drive files stay as they are, though the events
  // have already stopped.
  if (auto signed_out = parts_.auth->sign_out(); !signed_out) return signed_out;
  reset_enrol_state();
  // The cache and print spool folders go in any case, but the store is kept while it holds unsent
  // work.
  purge_drive_state();
  return {};
}

}  // namespace tq::drived
