#pragma once

#include <boost/asio/local/stream_protocol.hpp>

#include "ipc/broadcast_channel.hpp"
#include "ipc/incoming_channel.hpp"

namespace tq::drived::ipc {

// Serves one client: its lines go to the host, the host's messages go to it. Ends when the
// client hangs up, sends a line longer than kIpcMaxLineBytes or can no longer be written to,
// or when the bus stops, and closes the client's socket then.
Task<void> handle_conn(asio::local::stream_protocol::socket socket, BroadcastChannel::Receiver receiver,
                       IncomingChannel::Sender incoming);

}  // namespace tq::drived::ipc
