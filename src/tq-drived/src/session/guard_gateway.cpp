/*
 * Carries out the guard's reactions by calling back into the session.
 */
#include "session/guard_gateway.hpp"

#include "tq/drived/session.hpp"

namespace tq::drived {

Task<api::ApiError> GuardGateway::guarded_error(api::ApiError error) {
  if (error.kind() == api::ApiError::Kind::DeviceRevoked) {
    co_await session_.wipe_async();
  } else if (error.kind() == api::ApiError::Kind::NotRegistered) {
    auto reaction = co_await session_.on_not_registered();
    // The error that comes back is a revocation met while registering; it replaces the original
    // one.
    if (!reaction) co_return std::move(reaction.error());
  }
  co_return error;
}

void GuardGateway::wipe() { session_.wipe(); }

}  // namespace tq::drived
