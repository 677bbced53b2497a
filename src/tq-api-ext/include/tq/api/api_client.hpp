#pragma once

// The core's client of the firm's API: one per core, shared by the components that call the
// service (transfer engine, session calls, realtime), each holding the shared handle. It
// carries the core's Transport; every copy of that shares one token, device id, set of HTTP
// clients and refresh hook.

#include <string>

#include "tq/api/transport.hpp"

namespace tq::api {

class ApiClient {
 public:
  explicit ApiClient(Transport transport) : transport_(std::move(transport)) {}

  const Transport& transport() const { return transport_; }
  // The API base URL without trailing "/".
  const std::string& base_url() const { return transport_.base_url(); }

 private:
  Transport transport_;
};

}  // namespace tq::api
