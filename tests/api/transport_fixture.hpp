#pragma once

// A Transport pointed at the fake firm service, with the send loop's durations shortened a
// thousandfold, so that a test never sleeps for real seconds.

#include <gtest/gtest.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/run_on_runtime.hpp>
#include <tq/testing/test_ca.hpp>

#include <chrono>
#include <string>
#include <utility>

#include "tq/api/transport.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api::testing {

using tq::testing::run_on_runtime;
using namespace std::chrono_literals;

inline TransportSettings shortened_settings() {
  TransportSettings settings;
  settings.retry.backoff_base = 1ms;
  settings.retry.backoff_ceiling = 8ms;
  settings.retry.sleep_budget = 90ms;
  settings.retry.retry_after_second = 1ms;
  return settings;
}

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  // Sends `method` `path` through the loop and hands back what ended it.
  std::expected<base::http::Response, ApiError> send(base::http::Method method, std::string path,
                                                      Transport::Attempts attempts = Transport::Attempts::up_to_five) {
    auto make = [t = transport, method, path] { return t.request(method, path); };
    return run_on_runtime(transport.send_with(make, attempts));
  }

  tq::testing::FakeFirm firm;
  Transport transport{firm.base_url() + "/v1", shortened_settings()};
};

}  // namespace tq::api::testing
