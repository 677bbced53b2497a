#pragma once

// A fixture whose tests share the program's one FakeFirm: started before the first test,
// reset() after each test, stopped after the last. Starting a TLS server for every test, and
// stopping it (which waits out the clients' kept-alive connections), costs more than many a
// test does.
//
// Whatever a test started must have stopped sending before the fake is reset, or the next
// test's routes would answer it and its journal record it: a fixture whose cores can outlive
// the test body shuts them down in its own TearDown, then calls this one. Models
// (FakeDocuments, FakeFolders) are members of the derived fixture, so that each test installs
// fresh ones on the emptied fake.

#include <gtest/gtest.h>

#include <memory>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

namespace tq::testing {

class FakeFirmFixture : public ::testing::Test {
 protected:
  void TearDown() override { firm_.reset(); }

  FakeFirm& firm_ = program_firm();

 private:
  static FakeFirm& program_firm();
};

namespace fake_firm_fixture_detail {

// Holds the program's fake from before its first test to after its last (around each
// repetition of --gtest_repeat).
class ProgramFirm : public ::testing::Environment {
 public:
  void SetUp() override {
    trust_test_ca();
    firm_ = std::make_unique<FakeFirm>();
  }
  void TearDown() override { firm_.reset(); }

  FakeFirm& firm() { return *firm_; }

 private:
  std::unique_ptr<FakeFirm> firm_;
};

// Registered while the program starts, as GoogleTest's main needs its environments before
// it runs; one for the program, however many of its files include this header.
inline ProgramFirm* const registered =
    static_cast<ProgramFirm*>(::testing::AddGlobalTestEnvironment(new ProgramFirm));

}  // namespace fake_firm_fixture_detail

inline FakeFirm& FakeFirmFixture::program_firm() { return fake_firm_fixture_detail::registered->firm(); }

}  // namespace tq::testing
