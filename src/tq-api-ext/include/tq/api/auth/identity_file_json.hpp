#pragma once

// The JSON keys of "identity.json", for the translation units that read it.

#include <type_traits>

#include "tq/api/auth/identity_file.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<StoredIdentity>) {
  using R = StoredIdentity;
  return base::JsonFields<R>().optional("staff_name", &R::staff_name).optional("email", &R::email);
}

}  // namespace tq::api
