#pragma once

// Exported cores against the program's one fake firm, each test with a data folder of its own.
//
// A test holds its TqCore in a local (or a temporary), so that the core is dropped, and its
// background work stopped and awaited with it, before TearDown resets the fake for the next
// test. The program shares one Secret Service too: the refresh token a test's core kept is
// removed when the test ends.

#include <fstream>
#include <memory>

#include "store_testing.hpp"
#include "tq/api/config.hpp"
#include "tq/api/token_store.hpp"
#include "tq/testing/fake_firm_fixture.hpp"
#include "tq_core_testing.hpp"

namespace tq::testing {

class TqCoreFixture : public FakeFirmFixture {
 protected:
  void TearDown() override {
    // make_test_core leaves the keychain to the single-firm build's item.
    api::delete_in(api::CredentialScope::velmora());
    FakeFirmFixture::TearDown();
  }

  // The device as registration leaves it, so that service calls go out without a sign-in.
  void register_device() const { std::ofstream(dir_.file("device.json")) << R"({"deviceId":"dev-1"})"; }

  // A core for the fakes that serve the firm's API under "/v1".
  std::shared_ptr<TqCore> make_core() const {
    return make_test_core(firm_.base_url() + "/v1", firm_.base_url(), dir_.path());
  }

  syncstate::testing::TempDir dir_;
};

}  // namespace tq::testing
