#pragma once

#include "tq/base/log.hpp"

namespace tq::api::detail {

// The events of the documents client: ids and errors, never a body or a local path.
inline const base::Logger& documents_log() {
  static const base::Logger log("tq_api_ext::documents");
  return log;
}

}  // namespace tq::api::detail
