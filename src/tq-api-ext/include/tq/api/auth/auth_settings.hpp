#pragma once

// The durations of sign-in and token refresh. The defaults are the service's; tests shorten
// them.

#include <chrono>

namespace tq::api {

struct AuthSettings {
  // The longest one request to the sign-in server may take, from start to the whole answer.
  std::chrono::milliseconds request_timeout{75'000};
  // How long a browser sign-in waits for the redirect after it opened the browser.
  std::chrono::milliseconds redirect_deadline{300'000};
  // How long an accepted loopback connection may take to send its request.
  std::chrono::milliseconds redirect_read_timeout{10'000};
  // How long a failed refresh is answered from memory instead of being tried again.
  std::chrono::milliseconds failure_memory{30'000};
};

}  // namespace tq::api
