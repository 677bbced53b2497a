#pragma once

#include "tq/base/log.hpp"

namespace tq::api::detail {

// The events of sign-in, discovery and refresh; never a token, a code, a verifier, an ID
// token, a header or a body.
inline const base::Logger& auth_log() {
  static const base::Logger log("tq_api_ext::auth");
  return log;
}

}  // namespace tq::api::detail
