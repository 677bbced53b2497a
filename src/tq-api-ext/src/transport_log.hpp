#pragma once

#include "tq/base/log.hpp"

namespace tq::api::detail {

// The events of the transport and its send loop; never a token, a header or a body.
inline const base::Logger& transport_log() {
  static const base::Logger log("tq_api_ext::transport");
  return log;
}

}  // namespace tq::api::detail
