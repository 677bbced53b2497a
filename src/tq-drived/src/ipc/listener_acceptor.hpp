/*
 * Wraps the Asio acceptor in the listener's private type, which the listener and the accept loop
 * share.
 */
#pragma once

#include <boost/asio/local/stream_protocol.hpp>

#include "tq/drived/ipc_bus.hpp"

namespace tq::drived {

struct IpcListener::Acceptor {
  explicit Acceptor(asio::local::stream_protocol::acceptor a) : acceptor(std::move(a)) {}
  asio::local::stream_protocol::acceptor acceptor;
};

}  // namespace tq::drived
