#pragma once

// The ticket reply's JSON keys; other keys are skipped.

#include <type_traits>

#include "tq/api/realtime/ticket_response.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<TicketResponse>) {
  using R = TicketResponse;
  return base::JsonFields<R>().required("ticket", &R::ticket).defaulted("expiresInSeconds", &R::expires_in_seconds);
}

}  // namespace tq::api
