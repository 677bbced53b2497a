#pragma once

#include <cstdint>
#include <string>

namespace tq::api {

// The reply of POST "/realtime/ticket".
struct TicketResponse {
  std::string ticket;
  std::int64_t expires_in_seconds = 0;  // only logged
};

}  // namespace tq::api
