/*
 * Records how a request ended: the first completion or cancellation stands, and later calls change
 * nothing.
 */
#include "tq/platform/extension_context.hpp"

namespace tq::platform {

void ExtensionContext::complete_request() {
  if (!outcome_) outcome_ = Completed{};
}

void ExtensionContext::cancel_request(RequestError error) {
  if (!outcome_) outcome_ = Cancelled{std::move(error)};
}

}  // namespace tq::platform
