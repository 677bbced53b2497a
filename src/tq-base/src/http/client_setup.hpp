#pragma once

#include <optional>
#include <string>

#include "tq/base/http/client.hpp"

namespace tq::base::http::detail {

// What every exchange of one Client needs, shared with the exchanges still in flight.
struct ClientSetup {
  ClientSettings settings;
  // The CA bundle that replaces the system's store (SSL_CERT_FILE); none: the system's store.
  std::optional<std::string> ca_bundle;
};

}  // namespace tq::base::http::detail
