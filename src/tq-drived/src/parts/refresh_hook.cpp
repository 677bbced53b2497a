#include "parts/refresh_hook.hpp"

#include <exception>

#include "tq/base/runtime.hpp"
#include "logging/core_log.hpp"

namespace tq::drived {

namespace {

Task<bool> refreshed(std::shared_ptr<api::Auth> auth) { co_return (co_await auth->refresh()).has_value(); }

Task<bool> run_refresh(std::weak_ptr<api::Auth> weak) {
  auto auth = weak.lock();
  if (!auth) co_return false;
  try {
    // No cancellation slot: a caller that gives up must not cut a refresh short while it holds
    // the lease or is storing a rotated token.
    co_return co_await asio::co_spawn(base::Runtime::instance().executor(), refreshed(std::move(auth)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  } catch (const std::exception& failure) {
    core_log().error("token refresh task failed", {{"error", failure.what()}});
  } catch (...) {
    core_log().error("token refresh task failed", {{"error", "Unknown panic!"}});
  }
  co_return false;
}

}  // namespace

api::Transport::RefreshHook refresh_hook_for(std::weak_ptr<api::Auth> auth) {
  return [auth = std::move(auth)] { return run_refresh(auth); };
}

}  // namespace tq::drived
