#pragma once

#include <expected>
#include <string>

#include "tq/api/api_error.hpp"

namespace tq::api {

// Hands `url` to the desktop's "open a URL" (xdg-open, found on PATH, run without a shell) and
// does not wait for the browser. Io "open browser: …" when it cannot be started.
std::expected<void, ApiError> open_in_browser(const std::string& url);

}  // namespace tq::api
