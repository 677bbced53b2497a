// What every service call's result passes through before it reaches the host: a revoked
// device wipes the core, an unregistered one starts the registration handling.

#include "tq/drived/core.hpp"

namespace tq::drived {

Task<api::ApiError> Core::guarded_error(api::ApiError error) {
  if (error.kind() == api::ApiError::Kind::DeviceRevoked) {
    co_await wipe_async();
  } else if (error.kind() == api::ApiError::Kind::NotRegistered) {
    auto reaction = co_await on_not_registered();
    if (!reaction) co_return std::move(reaction.error());
  }
  co_return error;
}

}  // namespace tq::drived
