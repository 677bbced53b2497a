#pragma once

// The JSON keys of the access check's and the client lookup's replies. Keys not declared are
// skipped; a declared key given twice or of another type fails the reply.

#include <type_traits>

#include "tq/api/timer/timer_access.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<TimerAccess>) {
  using R = TimerAccess;
  return base::JsonFields<R>()
      .required("allowed", &R::allowed)
      .optional("reason", &R::reason)
      .optional("message", &R::message);
}

inline auto json_fields(std::type_identity<AccountName>) {
  using R = AccountName;
  return base::JsonFields<R>().optional("displayName", &R::display_name).optional("name", &R::name);
}

}  // namespace tq::api
