#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <filesystem>
#include <tq/ffi.hpp>

namespace {

namespace fs = std::filesystem;

using tq::testing::TempFolder;

// The refusal comes from the host check, the last step of the binding, so everything before
// it has run; the core must still create nothing.
TEST(TqCoreCreate, ARefusedFirmBindingIsRejectedWithItsTextAndCreatesNothing) {
  TempFolder temp;
  const auto data_dir = temp.path() / "drive" / "firms" / "acme";
  tq::TqConfig config;
  config.api_base_url = "https://acme-api.fleet.example";
  config.oidc_issuer = "https://acme-auth.fleet.example:8443";
  config.oidc_client_id = "desktop";
  config.data_dir = data_dir.string();
  config.keychain_service = "com.example.fleet.desktop";
  config.firm_slug = "acme";
  config.firm_domain = "fleet.example";

  const auto core = tq::TqCore::create(config);

  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error(),
            tq::FfiError::rejected(
                "oidc_issuer https://acme-auth.fleet.example:8443 is not a host of firm acme"));
  EXPECT_FALSE(fs::exists(temp.path() / "drive"));
}

}  // namespace
