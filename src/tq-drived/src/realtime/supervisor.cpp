#include "realtime/supervisor.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "realtime/delivery_thread.hpp"
#include "realtime/jittered.hpp"
#include "realtime/realtime_log.hpp"
#include "session/guard_gateway.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/base/deadline.hpp"
#include "tq/base/runtime.hpp"
#include "tq/drived/realtime.hpp"

namespace tq::drived {

namespace {

using namespace asio::experimental::awaitable_operators;
using api::ApiError;
using api::RtEvent;
using api::RtLink;

// What follows a connected stretch.
enum class After { reconnect, exit };

// What ended a wait for the next event.
enum class Woken { generation, event, idle };

// Whether asking for another ticket after `error` cannot succeed until the host acts: the
// device is revoked (the guard has wiped it), or the request went unauthenticated because no
// session is stored any more (signed out). Any other failure, a token refresh that failed while
// the sign-in provider was out of reach included, is worth another try after the back-off; so
// is a keychain that cannot be read, which says nothing of the session and may answer later.
Task<bool> ends_the_run(const ApiError& error, std::shared_ptr<const api::Auth> auth) {
  if (error.kind() == ApiError::Kind::DeviceRevoked) co_return true;
  if (error.kind() != ApiError::Kind::Unauthenticated) co_return false;
  auto reading = base::run_blocking([auth] { return auth->session_stored(); });
  const auto stored = co_await std::move(reading);
  co_return stored.has_value() && !*stored;
}

Task<std::expected<api::TicketResponse, ApiError>> guarded_ticket(GuardGateway& gateway) {
  const auto mint = [](const ServiceClients& clients) { return api::RealtimeClient(clients.transport).mint_ticket(); };
  co_return co_await gateway.call(mint);
}

class Run {
 public:
  explicit Run(SupervisorSetup setup)
      : setup_(std::move(setup)), queue_(setup_.queue_limits), delivery_(setup_.listener) {}

  // Also on cancellation, when the core stops its tasks: the link, if any, is cut by its own
  // destructor.
  ~Run() {
    if (auto running = setup_.running->lock(); running && **running == setup_.own_generation) (*running)->reset();
    realtime_log().info("realtime supervisor exited", {{"generation", std::to_string(setup_.own_generation)}});
  }

  Task<void> body() {
    realtime_log().info("realtime supervisor started", {{"generation", std::to_string(setup_.own_generation)}});
    auto backoff = setup_.timing.initial_backoff;
    std::uint32_t failures = 0;
    while (current()) {
      auto link = co_await connect();
      if (!link) {
        ++failures;
        realtime_log().warn("realtime connect failed",
                              {{"error", link.error().to_string()}, {"failures", std::to_string(failures)}});
        auto ending = ends_the_run(link.error(), setup_.auth);
        if (co_await std::move(ending)) co_return;
      } else {
        backoff = setup_.timing.initial_backoff;
        failures = 0;
        auto connected = stay_connected(std::move(*link));
        if (co_await std::move(connected) == After::exit) co_return;
      }
      if (!current()) co_return;
      const auto delay = jittered(backoff, std::chrono::system_clock::now());
      realtime_log().info("realtime reconnecting", {{"delay_ms", std::to_string(delay.count())}});
      auto waiting = generation_moved() || base::sleep_for(delay);
      co_await std::move(waiting);
      backoff = std::min(backoff * 2, setup_.timing.max_backoff);
    }
  }

 private:
  bool current() { return setup_.generation.get() == setup_.own_generation; }

  Task<void> generation_moved() { co_await setup_.generation.changed(setup_.own_generation); }

  Task<std::expected<RtLink, ApiError>> connect() {
    auto minting = guarded_ticket(setup_.gateway);
    auto ticket = co_await std::move(minting);
    if (!ticket) co_return std::unexpected(std::move(ticket.error()));
    auto opening = setup_.client.open(std::move(ticket->ticket), queue_.sender());
    co_return co_await std::move(opening);
  }

  Task<After> stay_connected(RtLink link) {
    for (;;) {
      if (!current()) break;
      auto event = queue_.try_next();
      if (!event) {
        auto waking = next_wake();
        const Woken woken = co_await std::move(waking);
        if (woken != Woken::idle) continue;
        auto probing = lost_on_probe(link);
        if (!co_await std::move(probing)) continue;
        co_await link.disconnect();
        co_return After::reconnect;
      }
      // An event read after the generation moved is dropped undelivered.
      if (!current()) break;
      co_await deliver(*event);
      if (event->event == "rt.disconnected") {
        co_await link.disconnect();
        co_return After::reconnect;
      }
    }
    co_await link.disconnect();
    co_return After::exit;
  }

  // Whether a quiet link failed its probe; the listener has then been told. A link that ended
  // by itself has queued its own "rt.disconnected" and counts as answered.
  Task<bool> lost_on_probe(RtLink& link) {
    auto probing = link.probe(setup_.timing.probe_wait);
    if (co_await std::move(probing) || !link.up()) co_return false;
    realtime_log().warn("realtime socket stopped answering without closing \u2014 treating it as disconnected");
    if (current()) {
      const auto lost = api::rt_disconnected_event();
      co_await deliver(lost);
    }
    co_return true;
  }

  Task<Woken> next_wake() {
    const auto deadline = std::chrono::steady_clock::now() + setup_.timing.idle_limit;
    auto racing = generation_moved() || queue_.ready() || base::wait_until(deadline);
    auto woken = co_await std::move(racing);
    co_return static_cast<Woken>(woken.index());
  }

  Task<void> deliver(const RtEvent& event) {
    auto delivering = delivery_.deliver(api::rt_event_json(event));
    co_await std::move(delivering);
  }

  SupervisorSetup setup_;
  api::RtEventQueue queue_;
  DeliveryThread delivery_;
};

}  // namespace

Task<void> supervise_events(SupervisorSetup setup) {
  Run run(std::move(setup));
  co_await run.body();
}

}  // namespace tq::drived
