#pragma once

// What the HTTP client tests share: a client for the fake firm and a way to await from a test.

#include <memory>
#include <string>
#include <utility>

#include "tq/base/http/client.hpp"
#include "tq/base/runtime.hpp"
#include "tq/testing/run_on_runtime.hpp"

namespace tq::base::http::testing {

using tq::testing::run_on_runtime;

inline Outcome send(const Client& client, Request request) { return run_on_runtime(client.send(std::move(request))); }

inline ClientSettings test_settings() {
  ClientSettings settings;
  settings.user_agent = "tq-test/1";
  return settings;
}

}  // namespace tq::base::http::testing
