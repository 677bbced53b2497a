#pragma once

// An exported core for the tests: the firm's API at `api_base_url`, sign-in at `issuer`, its
// state in `data_dir`. Null (and a test failure) when it cannot be built.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tq/core.hpp"

namespace tq::testing {

inline std::shared_ptr<TqCore> make_test_core(std::string api_base_url, std::string issuer,
                                              const std::filesystem::path& data_dir) {
  TqConfig config;
  config.api_base_url = std::move(api_base_url);
  config.oidc_issuer = std::move(issuer);
  config.oidc_client_id = "desktop";
  config.data_dir = data_dir.string();
  auto core = TqCore::create(config);
  EXPECT_TRUE(core) << core.error().to_string();
  return core ? *core : nullptr;
}

}  // namespace tq::testing
