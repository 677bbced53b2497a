/*
 * Opens a Socket.IO link for staff and feeds what happens on it into an RtEventSender. A ticket is
 * first minted by POST and then presented in the connection's auth data; connect does both steps,
 * while open and connect_unbounded expect a ticket from mint_ticket. Server events and the link's
 * own connects and disconnects share one queue, so the consumer learns of both from the same
 * place. A successful open yields an RtLink, which holds the client and abandons it on
 * destruction.
 */
#include "tq/api/realtime/realtime_client.hpp"

#include <type_traits>

#include "tq/base/deadline.hpp"
#include "tq/api/realtime/ticket_response_json.hpp"
#include "tq/base/log.hpp"
#include "tq/base/socketio/client.hpp"

namespace tq::api {

namespace socketio = base::socketio;

namespace {

const base::Logger& realtime_log() {
  static const base::Logger logger("tq_api_ext::realtime");
  return logger;
}

// Only the send that overflows returns overflowed. Until a new sender is taken from the queue,
// later sends return dropped, so one burst logs one warning.
void queue(const RtEventSender& sender, RtEvent event) {
  if (sender.send(std::move(event)) == RtSent::overflowed) {
    realtime_log().warn("realtime events arrive faster than the listener takes them \u2014 dropping them and reconnecting");
  }
}

void forward(const std::string& name, const socketio::Payload& payload, const RtEventSender& sender) {
  // Binary payloads and those without values carry nothing to parse and are ignored. If there are
  // several values, only the first is read.
  if (payload.binary || payload.values.empty()) return;
  queue(sender, parse_rt_event(name, payload.values.front()));
}

void connected(const RtEventSender& sender) {
  realtime_log().info("realtime (re)connected \u2014 signalling a catch-up reconcile");
  queue(sender, rt_connected_event());
}

// The cause goes to the log alone; the queued event is the same for a close and an error.
void disconnected(std::string_view cause, const RtEventSender& sender) {
  realtime_log().info("realtime socket ended \u2014 consumer will reconnect", {{"cause", cause}});
  queue(sender, rt_disconnected_event());
}

std::shared_ptr<socketio::Client> link_client(const std::string& url, std::string ticket, const RtEventSender& sender) {
  auto client = socketio::Client::make({.url = url, .name_space = "/staff", .auth = {{"ticket", std::move(ticket)}}});
  for (const auto name : RealtimeClient::kForwardedEvents) {
    // Each handler owns a copy of the name and the sender. The sender parameter is only a
    // reference, and the handlers run long after this function has returned.
    client->on(std::string(name), [name = std::string(name), sender](const socketio::Payload& payload) {
      forward(name, payload, sender);
    });
  }
  client->on_connect([sender] { connected(sender); });
  client->on_close([sender](const std::string&) { disconnected("Close", sender); });
  client->on_error([sender](const std::string&) { disconnected("Error", sender); });
  return client;
}

// The seconds of a limit as the error text shows them.
std::string whole_seconds(std::chrono::milliseconds limit) {
  // The cast truncates, so a limit of 1500 ms is shown as 1.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

Task<std::expected<TicketResponse, ApiError>> mint(Transport transport) {
  const Transport::RequestFactory request = [transport] {
    return transport.request(base::http::Method::post, "/realtime/ticket");
  };
  auto ticket = co_await transport.send_json<TicketResponse>(request);
  if (ticket) {
    // Logs the ticket's lifetime and leaves the ticket itself out.
    realtime_log().debug("realtime ticket minted", {{"expires_in_seconds", std::to_string(ticket->expires_in_seconds)}});
  }
  co_return ticket;
}

Task<std::expected<RtLink, ApiError>> open_link(std::string url, std::string ticket, RtEventSender sender) {
  // The handlers are attached before connect is called, so events that arrive during or right
  // after the handshake already have a receiver.
  auto client = link_client(url, std::move(ticket), sender);
  auto connected = co_await client->connect();
  if (!connected) co_return std::unexpected(ApiError::network("rt connect: " + connected.error()));
  co_return RtLink(std::move(client));
}

Task<std::expected<RtLink, ApiError>> open_within(std::chrono::milliseconds limit, std::string url, std::string ticket,
                                                  RtEventSender sender) {
  auto opening = open_link(std::move(url), std::move(ticket), std::move(sender));
  auto opened = co_await base::within(limit, std::move(opening));
  // The result has two layers. An empty outer value means the limit ran out; otherwise the inner
  // one holds what open_link returned, be it a link or a connection error.
  if (!opened) co_return std::unexpected(ApiError::network("rt connect: no answer within " + whole_seconds(limit) + "s"));
  co_return std::move(*opened);
}

Task<std::expected<RtLink, ApiError>> mint_and_open(Transport transport, std::chrono::milliseconds limit,
                                                    RtEventSender sender) {
  // Minting happens outside the limit, which covers only the opening of the socket.
  auto ticket = co_await mint(transport);
  if (!ticket) co_return std::unexpected(std::move(ticket.error()));
  auto opening = open_within(limit, rt_url(transport.base_url()), std::move(ticket->ticket), std::move(sender));
  co_return co_await std::move(opening);
}

}  // namespace

// Removes all trailing slashes before adding the path, so "host//" and "host" both give
// "host/rt/".
std::string rt_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/rt/";
}

RtLink::RtLink(std::shared_ptr<socketio::Client> client) : client_(std::move(client)) {}
// Moving empties the source's pointer, so its destructor has nothing to abandon.
RtLink::RtLink(RtLink&&) noexcept = default;
RtLink& RtLink::operator=(RtLink&& other) noexcept {
  // The link being replaced is abandoned first. Without the self check, assigning a link to itself
  // would abandon its own live client.
  if (this != &other) {
    if (client_) client_->abandon();
    client_ = std::move(other.client_);
  }
  return *this;
}

RtLink::~RtLink() {
  // A destructor cannot await, so it abandons the client. Await disconnect beforehand for an
  // orderly end.
  if (client_) client_->abandon();
}

bool RtLink::up() const { return client_ && client_->up(); }

Task<void> RtLink::disconnect() {
  // Taking the client out before awaiting makes up() false at once and leaves the destructor
  // nothing to abandon.
  auto client = std::move(client_);
  if (client) co_await client->disconnect();
}

// Tests whether the server still answers, by emitting "join" and waiting for its acknowledgement.
// What the answer says is not looked at. False covers a missing client, a failed emit, a timeout
// and an acknowledgement callback without an answer.
Task<bool> RtLink::probe(std::chrono::milliseconds wait) {
  if (!client_) co_return false;
  struct Signal {
    bool answered = false;
    base::Notifier fired;
  };
  // Shared with the callback, which may still run after this coroutine has given up and its frame
  // is gone.
  auto signal = std::make_shared<Signal>();
  auto on_ack = [signal](std::optional<socketio::Payload> answer) {
    // Set before notifying, so the woken coroutine sees the final value.
    signal->answered = answer.has_value();
    signal->fired.notify_one();
  };
  auto emitted = client_->emit("join", {{"accountId", ""}}, std::move(on_ack), wait);
  if (!co_await std::move(emitted)) co_return false;
  auto fired = signal->fired.notified();
  // This wait starts once the emit has finished, so the whole call can take longer than wait.
  const bool in_time = co_await base::within(wait, std::move(fired));
  co_return in_time && signal->answered;
}

Task<std::expected<TicketResponse, ApiError>> RealtimeClient::mint_ticket() const { return mint(transport_); }

Task<std::expected<RtLink, ApiError>> RealtimeClient::connect(RtEventSender sender) const {
  return mint_and_open(transport_, connect_limit_, std::move(sender));
}

Task<std::expected<RtLink, ApiError>> RealtimeClient::open(std::string ticket, RtEventSender sender) const {
  return open_within(connect_limit_, rt_url(transport_.base_url()), std::move(ticket), std::move(sender));
}

// Has no time limit of its own; a caller that needs one has to impose it.
Task<std::expected<RtLink, ApiError>> RealtimeClient::connect_unbounded(std::string ticket, RtEventSender sender) const {
  return open_link(rt_url(transport_.base_url()), std::move(ticket), std::move(sender));
}

}  // namespace tq::api
