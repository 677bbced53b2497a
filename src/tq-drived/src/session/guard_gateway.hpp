#pragma once

// The one road from the services to the firm's API. Every answer passes the guard before the
// caller sees it: a revoked device wipes the core, an unregistered one starts the
// registration handling. The clients are reachable only inside a call, so a new call cannot
// skip the guard.
//
// The calls that do not pass it, each for its reason:
// - the registration itself (session): a "not registered" answer to it would start another
//   registration; it wipes on a revocation by itself;
// - the token refresh, which the transport's refresh hook runs inside a call that is guarded;
// - a seed's snapshot pages (drive sync): ten run at once, and the seed stops the others and
//   wipes once on the first revocation (guard_revoked) instead of reacting ten times;
// - the client-list refresh at the end of a pass (drive sync): its failure only skips the
//   refresh, and the next guarded call reacts to a revoked or unknown device.

#include <concepts>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "tq/api/accounts/accounts_client.hpp"
#include "tq/api/api_client.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/assistant/assistant_client.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/desktop_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/folders/folder_resolver.hpp"
#include "tq/api/messages/chats_client.hpp"
#include "tq/api/messages/sms_client.hpp"
#include "tq/api/messages/staff_client.hpp"
#include "tq/api/notifications/notifications_client.hpp"
#include "tq/api/panel/panel_client.hpp"
#include "tq/api/timer/timer_client.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class Session;

// What a call may use. The folder resolver's cache is the core's one.
struct ServiceClients {
  api::Transport transport;
  std::shared_ptr<api::Auth> auth;
  api::DesktopClient desktop;
  api::DocumentsClient documents;
  const api::FolderResolver& folders;
  api::ChatsClient chats;
  api::SmsClient sms;
  api::NotificationsClient notifications;
  api::PanelClient panel;
  api::StaffClient staff;
  api::TimerClient timer;
  api::AssistantClient assistant;
  api::AccountsClient accounts;
};

template <class Call>
concept ServiceCall = requires(Call call, const ServiceClients& clients) {
  { call(clients) };
};

class GuardGateway {
 public:
  GuardGateway(Session& session, ServiceClients clients) : session_(session), clients_(std::move(clients)) {}

  // Runs the call `make` starts with the clients, and answers its result once guarded. `make`
  // only starts the call (returns the task without awaiting it), so that nothing it captures
  // needs to outlive it.
  template <ServiceCall Call>
  auto call(Call make) -> std::invoke_result_t<Call&, const ServiceClients&> {
    auto result = co_await make(clients_);
    if (!result) result = std::unexpected(co_await guarded_error(std::move(result.error())));
    co_return result;
  }

  // The same call without the guard, for the calls listed above only.
  template <ServiceCall Call>
  auto call_unguarded(Call make) -> std::invoke_result_t<Call&, const ServiceClients&> {
    co_return co_await make(clients_);
  }

  // The guard for a result of a synchronous call, which cannot wait for a registration: it
  // only wipes on DeviceRevoked.
  template <class T>
  std::expected<T, api::ApiError> guard_revoked(std::expected<T, api::ApiError> result) {
    if (!result && result.error().kind() == api::ApiError::Kind::DeviceRevoked) wipe();
    return result;
  }

 private:
  Task<api::ApiError> guarded_error(api::ApiError error);
  void wipe();

  Session& session_;
  const ServiceClients clients_;
};

}  // namespace tq::drived
