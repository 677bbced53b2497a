/*
 * Opens a URL in the user's default browser through xdg-open, reporting only a failure to start
 * it.
 */
#include "tq/api/auth/browser.hpp"

#include "tq/base/child_process.hpp"

namespace tq::api {

std::expected<void, ApiError> open_in_browser(const std::string& url) {
  if (auto started = base::start_detached({"xdg-open", url}); !started) {
    return std::unexpected(ApiError::io("open browser: " + started.error().message()));
  }
  return {};
}

}  // namespace tq::api
