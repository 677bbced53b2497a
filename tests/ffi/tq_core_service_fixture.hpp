#pragma once

// An exported core over the program's fake firm with a registered device, for the tests of
// operations that are one service call each.

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tq/ffi.hpp>

#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace tq::testing {

class TqCoreServiceFixture : public TqCoreFixture {
 protected:
  void SetUp() override {
    register_device();
    core_ = make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
  }
  void TearDown() override {
    core_.reset();
    TqCoreFixture::TearDown();
  }

  // The bodies the fake received on the route, in order.
  std::vector<std::string> bodies(std::string_view method, std::string_view path) const {
    std::vector<std::string> sent;
    for (const auto& request : firm_.requests_for(method, path)) sent.push_back(request.body);
    return sent;
  }

  // What the host receives for a reply that does not read.
  FfiError undecodable(std::string_view path) const {
    return FfiError::failed("transport: error decoding response body for url (" + firm_.base_url() +
                            std::string(path) + ")");
  }

  std::shared_ptr<TqCore> core_;
};

}  // namespace tq::testing
