#pragma once

// The realtime link to the firm's API: a ticket minted over the core's Transport opens a
// WebSocket-only Socket.IO connection to the namespace "/staff", whose notifications go as
// RtEvents into the supervisor's queue.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/api/realtime/rt_event_queue.hpp"
#include "tq/api/realtime/ticket_response.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::base::socketio {
class Client;
}

namespace tq::api {

// The Socket.IO address for an API base URL: its trailing "/" dropped, then "/rt/".
std::string rt_url(std::string_view base);

// An open link. Dropping it without `disconnect` cuts the connection.
class RtLink {
 public:
  explicit RtLink(std::shared_ptr<base::socketio::Client> client);
  RtLink(RtLink&&) noexcept;
  RtLink& operator=(RtLink&&) noexcept;
  ~RtLink();

  // Whether the connection is still open: neither side has ended it.
  bool up() const;
  // Leaves the namespace and closes; never fails.
  Task<void> disconnect();
  // Emits "join" with {"accountId": ""} and waits up to `wait` for its acknowledgement: true
  // when it came; false when it did not, or the emit failed.
  Task<bool> probe(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<base::socketio::Client> client_;
};

class RealtimeClient {
 public:
  // The Socket.IO event names forwarded to the queue, in the order they are registered.
  static constexpr std::string_view kForwardedEvents[] = {
      "chat.message", "chat.tasks", "chat.thread", "drive.changed", "email.thread",
      "notify.badge", "presence.typing", "sms.thread", "timer.state",
  };

  explicit RealtimeClient(Transport transport, std::chrono::milliseconds connect_limit = std::chrono::seconds(15))
      : transport_(std::move(transport)), connect_limit_(connect_limit) {}

  // Each call copies what it needs, so the client may go before the call ends.

  // A ticket, then `open` with it.
  Task<std::expected<RtLink, ApiError>> connect(RtEventSender sender) const;
  // POST "/realtime/ticket" with no body, up to five attempts.
  Task<std::expected<TicketResponse, ApiError>> mint_ticket() const;
  // `connect_unbounded` within the connect limit ("rt connect: no answer within {}s" after it).
  Task<std::expected<RtLink, ApiError>> open(std::string ticket, RtEventSender sender) const;
  // Opens the link with `ticket`, without a time limit of its own.
  Task<std::expected<RtLink, ApiError>> connect_unbounded(std::string ticket, RtEventSender sender) const;

 private:
  Transport transport_;
  std::chrono::milliseconds connect_limit_;
};

}  // namespace tq::api
