#pragma once

// {"unreadThreads": N}: how many conversations wait, the reply of the chat and the SMS unread
// counts.

#include <cstdint>
#include <type_traits>

#include "tq/base/json_record.hpp"

namespace tq::api {

struct UnreadThreads {
  std::int64_t unread_threads = 0;
};

inline auto json_fields(std::type_identity<UnreadThreads>) {
  return base::JsonFields<UnreadThreads>().required("unreadThreads", &UnreadThreads::unread_threads);
}

}  // namespace tq::api
